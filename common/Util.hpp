// The general utilities of the Util namespace, in one include.
#pragma once

#include "HexUtil.hpp"
#include "ProcUtil.hpp"
#include "Protocol.hpp"
#include "RandomUtil.hpp"
#include "RegexListMatcher.hpp"
#include "StringVector.hpp"
#include "TextUtil.hpp"
#include "TimeUtil.hpp"
#include "VersionInfo.hpp"
