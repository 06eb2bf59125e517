#include "Auth.hpp"

void JWTAuth::cleanup() {}
