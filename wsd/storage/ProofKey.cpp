#include "ProofKey.hpp"

#include <algorithm>
#include <atomic>
#include <sstream>

#include <unistd.h>

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/RSADigestEngine.h>
#include <Poco/Crypto/RSAKey.h>
#include <Poco/Exception.h>
#include <Poco/Path.h>

#include "Exceptions.hpp"
#include "Log.hpp"
#include "ZORVWSD.hpp"

namespace
{
constexpr std::int64_t EpochTicks = 621355968000000000;

std::atomic<std::uint64_t> NextSerial{ 1 };

void appendNetworkOrder32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

void appendNetworkOrder64(std::vector<unsigned char>& out, std::int64_t value)
{
    const auto bits = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(bits >> shift));
}

void appendLittleEndian32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

std::string missingKeyAdvice(const std::string& keyPath)
{
    return "\nNo proof-key will be present in discovery."
           "\nIf you need to use WOPI security, generate an RSA key using this command:"
           "\n    sorvane-generate-proof-key"
           "\nor if your config dir is not /etc, you can run ssh-keygen manually:"
           "\n    ssh-keygen -t rsa -N \"\" -m PEM -f \"" +
           keyPath + "\"\nNote: the proof_key file must be readable by the sorvane process.";
}

/// This thread's signing engine, made again when another key signs on the thread.
// Thread: the thread that signs; one per thread.
struct ThreadSigner
{
    std::uint64_t serial = 0;
    std::unique_ptr<Poco::Crypto::RSADigestEngine> engine;
};
} // namespace

Proof::Proof()
    : Proof(ProofKeyPath())
{
}

Proof::Proof(const std::string& keyPath)
    : _serial(NextSerial++)
{
    try
    {
        // Checked first: the crypto wrapper leaks its file handle when it cannot open the file.
        if (::access(keyPath.c_str(), R_OK) != 0)
            throw Poco::FileNotFoundException("Private key file", keyPath);
        _key = std::make_unique<const Poco::Crypto::RSAKey>(std::string(), keyPath, std::string());
    }
    catch (const Poco::FileNotFoundException& ex)
    {
        LOG_WRN(ex.displayText() << missingKeyAdvice(keyPath));
    }
    catch (const Poco::Exception& ex)
    {
        LOG_ERR("Could not open proof RSA key, Poco exception: " << ex.displayText());
    }
    catch (const std::exception& ex)
    {
        LOG_ERR("Could not open proof RSA key, standard exception: " << ex.what());
    }
    catch (...)
    {
        LOG_ERR("Could not open proof RSA key: unknown exception");
    }
    initialize();
}

Proof::Proof(Type)
    : _key(std::make_unique<const Poco::Crypto::RSAKey>(Poco::Crypto::RSAKey::KL_2048,
                                                        Poco::Crypto::RSAKey::EXP_LARGE))
    , _serial(NextSerial++)
{
    initialize();
}

Proof::~Proof() = default;

void Proof::initialize()
{
    if (!_key)
        return;

    const std::vector<unsigned char> modulus = _key->modulus();
    const std::vector<unsigned char> exponent = _key->encryptionExponent();
    const std::string value = BytesToBase64(RSA2CapiBlob(modulus, exponent));
    const std::string modulusText = BytesToBase64(modulus);
    const std::string exponentText = BytesToBase64(exponent);
    _attribs = { { "value", value },         { "modulus", modulusText },
                 { "exponent", exponentText }, { "oldvalue", value },
                 { "oldmodulus", modulusText }, { "oldexponent", exponentText } };
}

const std::string& Proof::ProofKeyPath()
{
    static const std::string path =
        Poco::Path(ZORVWSD::ConfigFile).parent().setFileName("proof_key").toString();
    return path;
}

std::int64_t Proof::DotNetTicks(const std::chrono::system_clock::time_point& utc)
{
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(utc.time_since_epoch()).count();
    return ns / 100 + EpochTicks;
}

std::vector<unsigned char> Proof::GetProof(const std::string& access_token, const std::string& uri,
                                           std::int64_t ticks)
{
    std::vector<unsigned char> proof;
    proof.reserve(access_token.size() + uri.size() + 20);
    appendNetworkOrder32(proof, static_cast<std::uint32_t>(access_token.size()));
    proof.insert(proof.end(), access_token.begin(), access_token.end());
    appendNetworkOrder32(proof, static_cast<std::uint32_t>(uri.size()));
    for (const char c : uri)
        proof.push_back(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    appendNetworkOrder32(proof, 8);
    appendNetworkOrder64(proof, ticks);
    return proof;
}

std::string Proof::SignProof(const std::vector<unsigned char>& proof) const
{
    if (!_key)
        throw std::logic_error("No proof key to sign with.");

    thread_local ThreadSigner signer;
    if (signer.serial != _serial || !signer.engine)
    {
        signer.engine = std::make_unique<Poco::Crypto::RSADigestEngine>(*_key, "SHA256");
        signer.serial = _serial;
    }
    signer.engine->reset();
    signer.engine->update(proof.data(), proof.size());
    return BytesToBase64(signer.engine->signature());
}

VecOfStringPairs Proof::GetProofHeaders(const std::string& access_token,
                                        const std::string& uri) const
{
    if (!_key)
        return VecOfStringPairs();

    const std::int64_t ticks = DotNetTicks(std::chrono::system_clock::now());
    const std::string signature = SignProof(GetProof(access_token, uri, ticks));
    return { { "X-WOPI-TimeStamp", std::to_string(ticks) },
             { "X-WOPI-Proof", signature },
             { "X-WOPI-ProofOld", signature } };
}

std::vector<unsigned char> Proof::RSA2CapiBlob(const std::vector<unsigned char>& modulus,
                                               const std::vector<unsigned char>& exponent)
{
    if (exponent.size() > 4)
        throw ParseError("Proof key public exponent is longer than 4 bytes.");

    std::vector<unsigned char> blob{ 0x06, 0x02, 0x00, 0x00 };
    appendLittleEndian32(blob, 0x0000A400);
    blob.insert(blob.end(), { 'R', 'S', 'A', '1' });
    appendLittleEndian32(blob, static_cast<std::uint32_t>(modulus.size() * 8));
    std::uint32_t exponentValue = 0;
    for (const unsigned char byte : exponent)
        exponentValue = (exponentValue << 8) | byte;
    appendLittleEndian32(blob, exponentValue);
    blob.insert(blob.end(), modulus.rbegin(), modulus.rend());
    return blob;
}

std::string Proof::BytesToBase64(const std::vector<unsigned char>& bytes)
{
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    encoder.close();
    return out.str();
}

std::vector<unsigned char> Proof::Base64ToBytes(const std::string& str)
{
    std::istringstream in(str);
    Poco::Base64Decoder decoder(in);
    std::vector<unsigned char> bytes;
    char c;
    while (decoder.get(c))
        bytes.push_back(static_cast<unsigned char>(c));
    return bytes;
}

const Proof& GetProof()
{
    static const Proof proof;
    return proof;
}

const VecOfStringPairs& GetProofKeyAttributes() { return GetProof().GetProofKeyAttributes(); }

VecOfStringPairs GetProofHeaders(const std::string& access_token, const std::string& uri)
{
    return GetProof().GetProofHeaders(access_token, uri);
}
