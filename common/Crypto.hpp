// Symmetric encryption of short secrets kept in the configuration (AES-256-CBC, Base64).
#pragma once

#include <string>

namespace Util
{
/// Built-in key and initialisation vector texts; stored values made with them must keep decrypting.
constexpr const char* BuiltInAES256Key = "31769915";
constexpr const char* BuiltInAES256IV = "61937450281936475028193746502819";

/// Sets the key text used when a caller passes an empty key, and the initialisation vector text.
/// An empty text selects the built-in value. Called once at start-up.
void setAES256Settings(const std::string& defaultKey, const std::string& iv);

/// True while the default key or the initialisation vector is the built-in one.
bool isAES256BuiltInInUse();

/// Encrypts text; an empty key selects the configured default key. Returns Base64 text
/// broken into lines of 72 characters.
std::string encryptAES256(const std::string& text, const std::string& key);

/// Reverses encryptAES256; white space in the Base64 text is ignored. Throws the crypto
/// library's exception on malformed input or a wrong key.
std::string decryptAES256(const std::string& text, const std::string& key);
} // namespace Util
