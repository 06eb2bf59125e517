// The WOPI proof key: signs every WOPI request so the host can tell it came from this server,
// and gives the discovery document the public half of the key.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Poco
{
namespace Crypto
{
class RSAKey;
} // namespace Crypto
} // namespace Poco

using VecOfStringPairs = std::vector<std::pair<std::string, std::string>>;

// Thread: any; read-only after construction (each thread signs with its own engine).
class Proof
{
public:
    enum class Type
    {
        CreateKey
    };

    /// Loads the key file at ProofKeyPath(); without a readable key there are no proofs.
    Proof();
    /// Loads the key file at the path.
    explicit Proof(const std::string& keyPath);
    /// A fresh 2048-bit key with public exponent 65537.
    explicit Proof(Type);
    ~Proof();

    Proof(const Proof&) = delete;
    Proof& operator=(const Proof&) = delete;

    /// "X-WOPI-TimeStamp", "X-WOPI-Proof" and "X-WOPI-ProofOld" for a request; empty without
    /// a key.
    VecOfStringPairs GetProofHeaders(const std::string& access_token, const std::string& uri) const;

    /// value, modulus, exponent, oldvalue, oldmodulus, oldexponent; empty without a key.
    const VecOfStringPairs& GetProofKeyAttributes() const { return _attribs; }

    /// The bytes that are signed: the token, the URL upper-cased (a to z only) and the ticks,
    /// each after its length as a big-endian 32-bit number.
    static std::vector<unsigned char> GetProof(const std::string& access_token,
                                               const std::string& uri, std::int64_t ticks);

    /// Base64 of the SHA-256 RSA (PKCS #1 v1.5) signature of the bytes; needs a key.
    std::string SignProof(const std::vector<unsigned char>& proof) const;

    /// 100-nanosecond units since 0001-01-01T00:00:00Z.
    static std::int64_t DotNetTicks(const std::chrono::system_clock::time_point& utc);

    /// The CAPI public-key blob of a big-endian modulus and exponent. Throws ParseError for an
    /// exponent longer than 4 bytes.
    static std::vector<unsigned char> RSA2CapiBlob(const std::vector<unsigned char>& modulus,
                                                   const std::vector<unsigned char>& exponent);

    /// Standard Base64 with padding and no line breaks.
    static std::string BytesToBase64(const std::vector<unsigned char>& bytes);
    static std::vector<unsigned char> Base64ToBytes(const std::string& str);

    /// The file "proof_key" beside the configuration file in use; fixed at the first call.
    static const std::string& ProofKeyPath();

private:
    void initialize();

    std::unique_ptr<const Poco::Crypto::RSAKey> _key;
    VecOfStringPairs _attribs;
    /// Tells this instance's signing engines from those of an earlier instance.
    const std::uint64_t _serial;
};

/// The process-wide Proof, made on the first call.
const Proof& GetProof();

const VecOfStringPairs& GetProofKeyAttributes();

VecOfStringPairs GetProofHeaders(const std::string& access_token, const std::string& uri);
