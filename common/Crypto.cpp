/*
 * Encrypts and decrypts short texts with AES-256-CBC through Poco, building a fresh cipher per
 * call from a key text and one shared initialisation vector text. Both configured texts are
 * globals without a lock, so setAES256Settings has to run before other threads use these
 * functions.
 */
#include "Crypto.hpp"

#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>

namespace
{
constexpr std::size_t KeySize = 32;
constexpr std::size_t IVSize = 16;

std::string DefaultKeyText = Util::BuiltInAES256Key;
std::string IVText = Util::BuiltInAES256IV;

/// Cuts or pads a text with '0' to exactly size bytes.
Poco::Crypto::CipherKey::ByteVec fitTo(const std::string& text, std::size_t size)
{
    Poco::Crypto::CipherKey::ByteVec bytes(text.begin(), text.end());
    // An 8-character text is followed by 24 '0' characters to reach 32; the padding is the digit,
    // not a zero byte.
    bytes.resize(size, '0');
    return bytes;
}

Poco::Crypto::Cipher* makeCipher(const std::string& key)
{
    const std::string& keyText = key.empty() ? DefaultKeyText : key;
    Poco::Crypto::CipherKey cipherKey("aes-256-cbc", fitTo(keyText, KeySize), fitTo(IVText, IVSize));
    return Poco::Crypto::CipherFactory::defaultFactory().createCipher(cipherKey);
}
} // namespace

namespace Util
{
void setAES256Settings(const std::string& defaultKey, const std::string& iv)
{
    DefaultKeyText = defaultKey.empty() ? std::string(BuiltInAES256Key) : defaultKey;
    IVText = iv.empty() ? std::string(BuiltInAES256IV) : iv;
}

bool isAES256BuiltInInUse()
{
    // Compared as fitted: a configured text that differs only beyond the cut, or by trailing '0'
    // characters, yields the same bytes.
    return fitTo(DefaultKeyText, KeySize) == fitTo(BuiltInAES256Key, KeySize)
           || fitTo(IVText, IVSize) == fitTo(BuiltInAES256IV, IVSize);
}

std::string encryptAES256(const std::string& text, const std::string& key)
{
    Poco::Crypto::Cipher::Ptr cipher(makeCipher(key));
    return cipher->encryptString(text, Poco::Crypto::Cipher::ENC_BASE64);
}

std::string decryptAES256(const std::string& text, const std::string& key)
{
    Poco::Crypto::Cipher::Ptr cipher(makeCipher(key));
    return cipher->decryptString(text, Poco::Crypto::Cipher::ENC_BASE64);
}
} // namespace Util
