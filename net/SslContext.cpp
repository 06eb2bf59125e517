/*
 * Builds the TLS settings that sessions start from, all in the constructor: it seeds the random
 * generator, sets the protocol versions, loads the trust store, key and certificate, and then
 * chooses ciphers and key exchange groups, the last through initDH and initECDH. A file that
 * cannot be loaded or a cipher list that selects nothing raises an error carrying text from the
 * library's error queue, so stale entries are cleared out beforehand. SslStreamSocket takes its
 * sessions from the instance, so one must be set before the first TLS socket is made.
 */
#include "SslContext.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "Log.hpp"
#include "RandomUtil.hpp"

std::unique_ptr<SslContext> SslContext::Instance;
// Static because the pass-phrase callback is a static function too; a later context with a key
// password overwrites it for all.
std::string SslContext::defaultPassword;

namespace
{
/// The 2048-bit MODP group with a 256-bit prime order subgroup (RFC 5114, 2.3).
constexpr const char* DHGroupName = "dh_2048_256";
constexpr unsigned DHPrivateKeyBits = 256;
constexpr const char* ECDHCurveName = "prime256v1";
constexpr int VerifyDepth = 9;
constexpr int SeedBytes = 512;
} // namespace

SslContext::SslContext(const std::string& certFilePath, const std::string& keyFilePath,
                       const std::string& caFilePath, const std::string& cipherList,
                       const std::string& keyPassword)
    : _ctx(nullptr)
{
    const std::vector<char> seed = Util::rng::getBytes(SeedBytes);
    RAND_seed(seed.data(), static_cast<int>(seed.size()));

    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS
                         | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                     nullptr);

    _ctx = SSL_CTX_new(TLS_method());
    if (!_ctx)
        throw std::runtime_error("Cannot create SSL context (" + getLastErrorMsg() + ")");

    try
    {
        // TLS 1.2 and newer only.
        SSL_CTX_set_min_proto_version(_ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(_ctx, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1
                                      | SSL_OP_NO_TLSv1_1);
        ERR_clear_error();
        SSL_CTX_set_options(_ctx, SSL_OP_ALL);
        // Peers that drop the connection without a close notification just end the stream,
        // as browsers do all the time.
        SSL_CTX_set_options(_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);

        if (!caFilePath.empty()
            && SSL_CTX_load_verify_locations(_ctx, caFilePath.c_str(), nullptr) != 1)
        {
            throw std::runtime_error("Cannot load CA file/directory at " + caFilePath + " ("
                                     + getLastErrorMsg() + ")");
        }
        // Client sessions also trust the system's store.
        SSL_CTX_set_default_verify_paths(_ctx);
        // The result of the call above is ignored, so a missing system store is no error here.
        // Clearing the queue keeps its leftovers out of the messages below, since getLastErrorMsg
        // takes the oldest entry first.
        ERR_clear_error();

        if (!keyFilePath.empty())
        {
            if (!keyPassword.empty())
            {
                // Must be in place before the key file is read: the library asks for the pass
                // phrase during that load.
                defaultPassword = keyPassword;
                SSL_CTX_set_default_passwd_cb(_ctx, &SslContext::passwordCB);
            }
            if (SSL_CTX_use_PrivateKey_file(_ctx, keyFilePath.c_str(), SSL_FILETYPE_PEM) != 1)
            {
                throw std::runtime_error("Error loading private key from file " + keyFilePath
                                         + " (" + getLastErrorMsg() + ")");
            }
        }

        if (!certFilePath.empty())
        {
            // The file holds the process's own certificate first and then the intermediates, all
            // in PEM.
            if (SSL_CTX_use_certificate_chain_file(_ctx, certFilePath.c_str()) != 1)
            {
                throw std::runtime_error("Error loading certificate from file " + certFilePath
                                         + " (" + getLastErrorMsg() + ")");
            }
        }

        // A key that does not belong to the certificate fails every handshake.
        if (!certFilePath.empty() && !keyFilePath.empty() && SSL_CTX_check_private_key(_ctx) != 1)
        {
            throw std::runtime_error("Private key from file " + keyFilePath
                                     + " does not match the certificate from file "
                                     + certFilePath + " (" + getLastErrorMsg() + ")");
        }

        // By default no peer certificate is checked; client sessions turn checking on for
        // themselves in SslStreamSocket::setClientVerification.
        SSL_CTX_set_verify(_ctx, SSL_VERIFY_NONE, nullptr);
        // A list that selects nothing would leave only handshakes that fail.
        if (SSL_CTX_set_cipher_list(_ctx, cipherList.c_str()) != 1)
        {
            throw std::runtime_error("Cipher list '" + cipherList + "' selects no cipher ("
                                     + getLastErrorMsg() + ")");
        }
        SSL_CTX_set_verify_depth(_ctx, VerifyDepth);
        // StreamSocket's output buffer can grow and move between two tries of the same write,
        // which the library refuses without the moving-buffer mode. Partial writes let it take
        // what fits and leave the rest in that buffer.
        SSL_CTX_set_mode(_ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_CTX_set_session_cache_mode(_ctx, SSL_SESS_CACHE_OFF);

        initDH();
        initECDH();
    }
    catch (...)
    {
        // The destructor does not run when a constructor throws, so the context is freed here,
        // also for errors from initDH and initECDH.
        SSL_CTX_free(_ctx);
        _ctx = nullptr;
        throw;
    }
}

SslContext::~SslContext()
{
    SSL_CTX_free(_ctx);
}

void SslContext::initDH()
{
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
    if (!pctx)
        throw std::runtime_error("Error creating Diffie-Hellman parameters: " + getLastErrorMsg());

    EVP_PKEY* params = nullptr;
    // The parameter array keeps a pointer to this variable, so it has to live until the settings
    // are applied.
    unsigned privateBits = DHPrivateKeyBits;
    OSSL_PARAM settings[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME,
                                         const_cast<char*>(DHGroupName), 0),
        OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_DH_PRIV_LEN, &privateBits),
        OSSL_PARAM_construct_end()
    };
    // Each step runs only if the one before it succeeded, and the generator context is freed
    // either way.
    const bool made = EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_params(pctx, settings) == 1
                      && EVP_PKEY_paramgen(pctx, &params) == 1;
    EVP_PKEY_CTX_free(pctx);
    if (!made || !params)
    {
        EVP_PKEY_free(params);
        throw std::runtime_error("Error creating Diffie-Hellman parameters");
    }

    // The context takes the parameters over on success only.
    if (SSL_CTX_set0_tmp_dh_pkey(_ctx, params) != 1)
    {
        EVP_PKEY_free(params);
        throw std::runtime_error("Error creating Diffie-Hellman parameters: " + getLastErrorMsg());
    }
    SSL_CTX_set_options(_ctx, SSL_OP_SINGLE_DH_USE);
}

void SslContext::initECDH()
{
    const int nid = OBJ_sn2nid(ECDHCurveName);
    if (nid == NID_undef)
        throw std::runtime_error(std::string("Unknown ECDH curve name: ") + ECDHCurveName);

    // Ephemeral ECDH keys are made per handshake on this curve.
    if (SSL_CTX_set1_groups(_ctx, &nid, 1) != 1)
        throw std::runtime_error("Cannot create ECDH curve");
    SSL_CTX_set_options(_ctx, SSL_OP_SINGLE_ECDH_USE);
}

// Takes one entry off the queue, so asking twice about the same failure can give two different
// texts.
std::string SslContext::getLastErrorMsg()
{
    const unsigned long err = ERR_get_error();
    if (err == 0)
        return "Success";

    char buf[256];
    ERR_error_string_n(err, buf, sizeof(buf));
    return buf;
}

int SslContext::passwordCB(char* buf, int size, int /*rwflag*/, void* /*userData*/)
{
    if (!buf || size <= 0)
        return 0;
    // A password too long for the library's buffer is cut: a size of 8 leaves room for 7
    // characters and the zero. The zero is set by hand because strncpy writes none when the source
    // fills the buffer.
    std::strncpy(buf, defaultPassword.c_str(), size);
    buf[size - 1] = '\0';
    return static_cast<int>(std::strlen(buf));
}
