/*
 * Exercises how uploaded TLS files replace the configured ones. An upload is first parked beside
 * its target, as a rule under the name with .new, and replaceParked() then puts the parked files
 * in place together and keeps the replaced ones as .bak. Installed files complete a set that is
 * only partly parked, and a set that does not fit together changes nothing. The cases build a
 * directory from maps of names to source files, make the call and compare the whole directory, so
 * a stray file fails a test just as wrong content does.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include <sys/stat.h>

#include "../support/TlsKeyMaterial.hpp"

#include "TlsFileSet.hpp"

namespace
{
// A path that cannot be examined gives 0, which is none of the modes expected here. Unlike
// lstat(), stat() follows a symbolic link.
mode_t modeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

/// Configured cert.pem, key.pem and ca.pem in a directory of their own.
class TlsFileSetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { files = std::make_unique<TlsKeyMaterial>(); }
    static void TearDownTestSuite() { files.reset(); }

    // Names a CA whether or not the file exists, and replaceParked() refuses a configured CA that
    // is missing. Cases without one therefore go through pathsFor() or leave the CA path empty.
    TlsPaths paths() const { return { at("cert.pem"), at("key.pem"), at("ca.pem") }; }

    /// The configured paths of a case: the CA only when the case has a CA file.
    TlsPaths pathsFor(const std::map<std::string, std::string>& installed,
                      const std::map<std::string, std::string>& parked) const
    {
        // A parked CA counts as well, since a first installation has no ca.pem yet. The empty path
        // stands for no configured CA.
        if (installed.count("ca.pem") || parked.count("ca.pem.new"))
            return paths();
        return { at("cert.pem"), at("key.pem"), "" };
    }

    std::string at(const std::string& name) const { return *_conf / name; }

    /// Starts the next case in an empty directory.
    void fresh() { _conf = std::make_unique<TempDir>(); }

    /// Copies the source to the name below the directory with the mode.
    void put(const std::string& source, const std::string& name, mode_t mode = 0644) const
    {
        // The mode is set after writing because creation alone does not decide it: the umask takes
        // bits from a new file, and an existing file keeps the mode it had.
        writeFile(at(name), readFile(source));
        ::chmod(at(name).c_str(), mode);
    }

    /// Every file of the directory with its content.
    std::map<std::string, std::string> contents() const
    {
        // Only names directly in the directory are listed, and a subdirectory appears as "<dir>"
        // without what it holds. Changes inside one are not noticed.
        std::map<std::string, std::string> all;
        for (const std::string& name : _conf->entries())
            all[name] = std::filesystem::is_directory(at(name)) ? "<dir>" : readFile(at(name));
        return all;
    }

    std::string content(const std::string& name) const { return readFile(at(name)); }

    /// The files that sources name, with their contents.
    static std::map<std::string, std::string>
    contentsOf(const std::map<std::string, std::string>& sources)
    {
        // Reads the sources so that an expectation can be compared with contents() by ==. The
        // marker for a directory is passed on as it is.
        std::map<std::string, std::string> all;
        for (const auto& [name, source] : sources)
            all[name] = source == "<dir>" ? source : readFile(source);
        return all;
    }

    static inline std::unique_ptr<TlsKeyMaterial> files;
    // Gives each test a directory without a call to fresh(). Replacing the pointer there destroys
    // the TempDir of the case before.
    std::unique_ptr<TempDir> _conf = std::make_unique<TempDir>();
};
} // namespace

TEST_F(TlsFileSetTest, ParkReplacesTheTargetWithTheModeAndLeavesNoTemporaryFile)
{
    // The target exists already with other content and mode 0644, so both the new content and the
    // 0600 checked below must come from park().
    const std::string upload = _conf->write("upload/key.pem", "new key");
    put(files->text(), "key.pem.password", 0644);

    TlsFileSet::park(upload, at("key.pem.password"), TlsFileSet::KeyMode);
    EXPECT_EQ("new key", content("key.pem.password"));
    EXPECT_EQ(0600u, modeOf(at("key.pem.password")));
    EXPECT_FALSE(std::filesystem::exists(upload));
    EXPECT_EQ((std::set<std::string>{ "key.pem.password", "upload" }), _conf->entries());

    // The first call moved the upload away, so parking it again has to fail, and without emptying
    // the target.
    EXPECT_THROW(TlsFileSet::park(upload, at("key.pem.password"), TlsFileSet::KeyMode),
                 std::system_error);
    // Here the source exists but the directory of the target does not.
    EXPECT_THROW(TlsFileSet::park(_conf->write("upload/cert.pem", "c"), at("none/cert.pem.new"),
                                  TlsFileSet::CertMode),
                 std::system_error);
    // Neither failure touched the file parked earlier or left a temporary file beside it.
    EXPECT_EQ("new key", content("key.pem.password"));
    EXPECT_EQ((std::set<std::string>{ "key.pem.password", "upload" }), _conf->entries());
}

TEST_F(TlsFileSetTest, RemovesOnlyParkedFiles)
{
    // Besides the .new files, key.pem.password counts as parked. Installed files and backups have
    // to survive.
    for (const char* name : { "cert.pem", "cert.pem.new", "cert.pem.bak", "key.pem.new",
                              "key.pem.password", "ca.pem.new", "ca.pem" })
        _conf->write(name, name);
    TlsFileSet::removeParked(paths());
    EXPECT_EQ((std::set<std::string>{ "cert.pem", "cert.pem.bak", "ca.pem" }), _conf->entries());

    // Empty paths stand for files that are not configured. They are passed over, and the parked
    // certificate still goes.
    _conf->write("cert.pem.new", "parked");
    TlsFileSet::removeParked({ at("cert.pem"), "", "" });
    EXPECT_EQ((std::set<std::string>{ "cert.pem", "cert.pem.bak", "ca.pem" }), _conf->entries());
}

TEST_F(TlsFileSetTest, PutsAWorkingSetInPlaceWithItsBackups)
{
    const std::string password = TlsKeyMaterial::Password;
    // The expected map is the whole directory after the call. A .bak appears only where an
    // installed file was replaced: the renewed certificate leaves key.pem without one, and a first
    // installation makes none. No .new name remains in any case.
    const struct
    {
        const char* name;
        std::map<std::string, std::string> installed; // name below the directory, source
        std::map<std::string, std::string> parked;
        std::string password;
        std::map<std::string, std::string> expected;
    } cases[] = {
        { "a renewed certificate alone",
          { { "cert.pem", files->cert() }, { "key.pem", files->key() } },
          { { "cert.pem.new", files->renewedCert() } },
          "",
          { { "cert.pem", files->renewedCert() }, { "cert.pem.bak", files->cert() },
            { "key.pem", files->key() } } },
        { "a new certificate and encrypted key, the older backups replaced",
          { { "cert.pem", files->otherCert() }, { "key.pem", files->otherKey() },
            { "cert.pem.bak", files->text() }, { "key.pem.bak", files->text() } },
          { { "cert.pem.new", files->cert() }, { "key.pem.new", files->encryptedKey() } },
          password,
          { { "cert.pem", files->cert() }, { "cert.pem.bak", files->otherCert() },
            { "key.pem", files->encryptedKey() }, { "key.pem.bak", files->otherKey() } } },
        { "a first installation",
          {},
          { { "cert.pem.new", files->leafCert() }, { "key.pem.new", files->leafKey() },
            { "ca.pem.new", files->caCert() } },
          "",
          { { "cert.pem", files->leafCert() }, { "key.pem", files->leafKey() },
            { "ca.pem", files->caCert() } } },
        { "a leaf of the installed CA",
          { { "cert.pem", files->cert() },
            { "key.pem", files->key() },
            { "ca.pem", files->caCert() } },
          { { "cert.pem.new", files->leafCert() }, { "key.pem.new", files->leafKey() } },
          "",
          { { "cert.pem", files->leafCert() }, { "cert.pem.bak", files->cert() },
            { "key.pem", files->leafKey() }, { "key.pem.bak", files->key() },
            { "ca.pem", files->caCert() } } },
    };
    for (const auto& c : cases)
    {
        fresh();
        // Installed files get 0640 and parked ones 0644. Neither is the 0600 of a new key, so a
        // mode found later tells where it came from.
        for (const auto& [name, source] : c.installed)
            put(source, name, 0640);
        for (const auto& [name, source] : c.parked)
            put(source, name, 0644);

        EXPECT_EQ(TlsFileSet::Replacement::Replaced,
                  TlsFileSet::replaceParked(pathsFor(c.installed, c.parked), c.password))
            << c.name;
        EXPECT_EQ(contentsOf(c.expected), contents()) << c.name;
        // A key put in place gets 0600 although it was parked with 0644, while a key that was not
        // replaced keeps its 0640.
        EXPECT_EQ(c.parked.count("key.pem.new") ? 0600u : 0640u, modeOf(at("key.pem"))) << c.name;
        if (c.installed.count("key.pem") && c.parked.count("key.pem.new"))
        {
            // The backup keeps the mode of the old key and does not take on that of the new one.
            EXPECT_EQ(0640u, modeOf(at("key.pem.bak"))) << c.name;
        }
    }
}

TEST_F(TlsFileSetTest, ChangesNothingWhenTheSetWouldNotWork)
{
    const std::string password = TlsKeyMaterial::Password;
    // A parked file is judged together with the installed files it does not replace. The encrypted
    // key does belong to the installed certificate, so only the wrong password stands in its way.
    // In the last case there is no key at all, neither parked nor installed.
    const struct
    {
        const char* name;
        std::map<std::string, std::string> installed;
        std::map<std::string, std::string> parked;
        std::string password;
    } cases[] = {
        { "a certificate of another key",
          { { "cert.pem", files->cert() }, { "key.pem", files->key() } },
          { { "cert.pem.new", files->otherCert() } }, "" },
        { "a key of another certificate",
          { { "cert.pem", files->cert() }, { "key.pem", files->key() } },
          { { "key.pem.new", files->otherKey() } }, "" },
        { "an encrypted key without its password",
          { { "cert.pem", files->cert() }, { "key.pem", files->otherKey() } },
          { { "key.pem.new", files->encryptedKey() } }, "wrong" },
        { "a certificate the installed CA did not issue",
          { { "cert.pem", files->leafCert() },
            { "key.pem", files->leafKey() },
            { "ca.pem", files->caCert() } },
          { { "cert.pem.new", files->cert() }, { "key.pem.new", files->key() } }, "" },
        { "a CA that did not issue the installed certificate",
          { { "cert.pem", files->leafCert() },
            { "key.pem", files->leafKey() },
            { "ca.pem", files->caCert() } },
          { { "ca.pem.new", files->otherCert() } }, "" },
        { "an EC key",
          { { "cert.pem", files->cert() }, { "key.pem", files->key() } },
          { { "key.pem.new", files->ecKey() } }, "" },
        { "a parked certificate without a key",
          {},
          { { "cert.pem.new", files->cert() } }, "" },
    };
    for (const auto& c : cases)
    {
        fresh();
        for (const auto& [name, source] : c.installed)
            put(source, name, 0640);
        for (const auto& [name, source] : c.parked)
            put(source, name, 0644);
        // Taken after parking, so the comparison also demands that the .new files stay where they
        // are and that no backup appears.
        const auto before = contents();

        EXPECT_EQ(TlsFileSet::Replacement::Mismatch,
                  TlsFileSet::replaceParked(pathsFor(c.installed, c.parked), c.password))
            << c.name;
        EXPECT_EQ(before, contents()) << c.name;
    }

    fresh();
    // With nothing parked the answer is Nothing and not Mismatch, even though the configured files
    // are missing too.
    EXPECT_EQ(TlsFileSet::Replacement::Nothing, TlsFileSet::replaceParked(paths(), ""));
    EXPECT_TRUE(_conf->entries().empty());
}

TEST_F(TlsFileSetTest, AConfiguredCaMustBeThere)
{
    // The renewed certificate fits the installed key, so the missing ca.pem is all that is wrong
    // with this set.
    put(files->cert(), "cert.pem");
    put(files->key(), "key.pem", 0600);
    put(files->renewedCert(), "cert.pem.new");
    const auto before = contents();

    // The server does not start when its configured CA file is missing.
    EXPECT_EQ(TlsFileSet::Replacement::Mismatch, TlsFileSet::replaceParked(paths(), ""));
    EXPECT_EQ(before, contents());

    // The same files are accepted once no CA is configured, which shows that the refusal came from
    // the CA path alone.
    EXPECT_EQ(TlsFileSet::Replacement::Replaced,
              TlsFileSet::replaceParked({ at("cert.pem"), at("key.pem"), "" }, ""));
}

TEST_F(TlsFileSetTest, AFailedMoveRestoresWhatWasMoved)
{
    // Installed and parked files each form a working set, so the check passes and only the moving
    // can fail.
    put(files->cert(), "cert.pem");
    put(files->key(), "key.pem", 0600);
    put(files->caCert(), "ca.pem");
    put(files->text(), "ca.pem.bak");
    put(files->leafCert(), "cert.pem.new");
    put(files->leafKey(), "key.pem.new");
    put(files->caCert(), "ca.pem.new");
    // The CA's older backup cannot be put aside: a directory is in the way.
    _conf->write("ca.pem.bak~/keep", "");
    // The directory ca.pem.bak~ is not empty, so neither renaming a file onto it nor a plain
    // remove can free the name. It is part of the snapshot as "<dir>".
    const auto before = contents();

    // Failed means that the set was good but could not be moved. Everything must then be back,
    // parked files and the older backup included, because a new certificate beside an old key
    // would not work.
    EXPECT_EQ(TlsFileSet::Replacement::Failed, TlsFileSet::replaceParked(paths(), ""));
    EXPECT_EQ(before, contents());
}

TEST_F(TlsFileSetTest, OneFileConfiguredAsCertificateAndCa)
{
    // The new certificate has to serve as its own CA here, since the CA path names the same file
    // and nothing is parked as ca.pem.new.
    put(files->otherCert(), "cert.pem");
    put(files->otherKey(), "key.pem", 0600);
    put(files->cert(), "cert.pem.new");
    put(files->key(), "key.pem.new");

    EXPECT_EQ(TlsFileSet::Replacement::Replaced,
              TlsFileSet::replaceParked({ at("cert.pem"), at("key.pem"), at("cert.pem") }, ""));
    // The shared file is moved once. A second move for its role as CA could put the new
    // certificate over the backup, which must hold the old one.
    EXPECT_EQ(contentsOf({ { "cert.pem", files->cert() }, { "cert.pem.bak", files->otherCert() },
                           { "key.pem", files->key() }, { "key.pem.bak", files->otherKey() } }),
              contents());
}
