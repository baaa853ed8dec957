// Signature checks and the installation of an update archive into a temporary install directory.
#include "app/shell/UpdateInstaller.h"

#include "UpdateTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velmora {
namespace {

using test::ArchiveEntry;
using test::SigningKey;

// Starts from one valid combination of data, signature and key, then spoils one part at a time, so
// each refusal has a single cause.
TEST(UpdateSignature, holdsOnlyForTheSignedBytesAndKey) {
    const SigningKey key = SigningKey::generate();
    const SigningKey otherKey = SigningKey::generate();
    const QByteArray data = "the archive's bytes, signed by the release key";
    const QByteArray signature = key.sign(data);

    EXPECT_TRUE(UpdateInstaller::verifySignature(data, signature, key.publicKey));

    // Copies share their bytes until the first write; the non-const index below detaches the copy,
    // so `data` and `signature` stay valid for the later checks.
    QByteArray flippedData = data;
    flippedData[5] = static_cast<char>(flippedData[5] ^ 0x01);
    QByteArray flippedSignature = signature;
    // Byte 40 lies in the second half of the 64-byte signature; flipping its top bit leaves the
    // length right and the content wrong.
    flippedSignature[40] = static_cast<char>(flippedSignature[40] ^ 0x80);
    EXPECT_FALSE(UpdateInstaller::verifySignature(flippedData, signature, key.publicKey))
        << "flipped bit in data";
    EXPECT_FALSE(UpdateInstaller::verifySignature(data, flippedSignature, key.publicKey))
        << "flipped signature";
    EXPECT_FALSE(UpdateInstaller::verifySignature(data, signature, otherKey.publicKey)) << "wrong key";
    EXPECT_FALSE(UpdateInstaller::verifySignature(data.chopped(1), signature, key.publicKey)) << "short file";
    // libsodium takes signature and key as bare pointers and reads fixed sizes from them, so an
    // array one byte short has to be turned away by its length.
    EXPECT_FALSE(UpdateInstaller::verifySignature(data, signature.chopped(1), key.publicKey))
        << "short signature";
    EXPECT_FALSE(UpdateInstaller::verifySignature(data, signature, key.publicKey.chopped(1))) << "short key";
    EXPECT_FALSE(UpdateInstaller::verifySignature(data, QByteArray(64, '\0'), key.publicKey))
        << "zero signature";
}

TEST(UpdateSignature, publicKeyDecodesOnlyFromExactBase64) {
    const SigningKey key = SigningKey::generate();
    EXPECT_EQ(UpdateInstaller::decodePublicKey(key.publicKey.toBase64()), key.publicKey);
    // White space around the key is tolerated, as a key read from a text file may end in a
    // newline.
    EXPECT_EQ(UpdateInstaller::decodePublicKey(" " + key.publicKey.toBase64() + "\n"), key.publicKey);
    // Correct Base64 of one byte too few: the decoded length counts too, and an empty result
    // stands for every refusal.
    EXPECT_TRUE(UpdateInstaller::decodePublicKey(key.publicKey.chopped(1).toBase64()).isEmpty());
    // Qt's default Base64 decoding skips characters outside the alphabet, so spaces and the
    // exclamation mark are refused only by a strict decoding.
    EXPECT_TRUE(UpdateInstaller::decodePublicKey("not base64 at all!").isEmpty());
    EXPECT_TRUE(UpdateInstaller::decodePublicKey("").isEmpty());
}

// An install directory holding the old program and a file of the user's beside it.
class UpdateInstall : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_directory.isValid());
        writeFile(executable(), "old program");
        // QFile creates files without an execute bit; setting it makes the old file resemble an
        // installed program.
        QFile::setPermissions(
            executable(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeFile(m_directory.filePath("notes.txt"), "the user's");
        // Taken last, so that it covers both files. Tests that must change nothing compare a later
        // snapshot with this one.
        m_before = snapshot();
    }

    QString executable() const { return m_directory.filePath("velmora"); }
    // Returns void because ASSERT_TRUE leaves the function with a plain return; a failed open ends
    // this helper, not the calling test.
    static void writeFile(const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The marker keeps a missing or unreadable file distinct from an empty one when contents are
    // compared.
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }
    // Every name in the install directory and its parent with its contents.
    QStringList snapshot() const {
        QStringList entries;
        // Hidden and system entries are listed so that a left-over staging directory, a dangling
        // link or a fifo shows up. The listing is one level deep: a directory counts as "dir"
        // whatever it holds. QDir sorts by name, which makes two snapshots comparable with ==.
        for (const QFileInfo& info :
            QDir(m_directory.path())
                .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System))
            entries << info.fileName() + "="
                    + QString::fromUtf8(info.isFile() ? contents(info.filePath()) : "dir");
        return entries;
    }
    // Installs over the running 1.0 what the feed offers as 2.0.
    QString install(const QByteArray& archive, const QByteArray& signature, const QString& offered = "2.0") {
        // The braces fill, in order, announced length, signature, public key, offered version and
        // running version. The length is taken from the archive itself, so it matches here; a test
        // of a wrong length has to call UpdateInstaller::install directly.
        return UpdateInstaller::install(
            archive, {archive.size(), signature, m_key.publicKey, offered, "1.0"}, executable());
    }
    static ArchiveEntry version(const QByteArray& text) {
        return {"VERSION", ArchiveEntry::file, text, 0644};
    }

    QTemporaryDir m_directory;
    // A fresh pair for each test, since the fixture is built anew; a signature from another key is
    // thus a valid one by the wrong signer.
    SigningKey m_key = SigningKey::generate();
    QStringList m_before;
};

TEST_F(UpdateInstall, onlyACopyOutsideThePackagesFolderReplacesItself) {
    const QString folder = m_directory.path();
    const QString link = m_directory.filePath("linked");
    // A link inside the folder that points back to the folder, which gives the same place two
    // different path texts.
    ASSERT_TRUE(QFile::link(folder, link));
    const QTemporaryDir elsewhere;
    EXPECT_TRUE(UpdateInstaller::canReplace(executable(), elsewhere.path()));
    EXPECT_TRUE(UpdateInstaller::canReplace(executable(), QString())) << "a build with no system folder";
    EXPECT_FALSE(UpdateInstaller::canReplace(executable(), folder)) << "the package's own folder";
    // As text, the two folders differ. The comparison must resolve links on the program's side
    // here, and on the system folder's side, trailing slash included, in the next check.
    EXPECT_FALSE(UpdateInstaller::canReplace(link + "/velmora", folder)) << "through another name";
    EXPECT_FALSE(UpdateInstaller::canReplace(executable(), link + "/")) << "named through a link";
    // A folder that does not exist cannot be resolved, so the answer is no even though it is not
    // the package's folder.
    EXPECT_FALSE(UpdateInstaller::canReplace(folder + "/gone/velmora", elsewhere.path())) << "missing folder";
}

TEST_F(UpdateInstall, goodArchiveIsStagedBesideTheProgramThenSwappedIn) {
    // Mixes names with and without a leading "./" and adds an entry for the folder itself, as
    // archives packed from "." have. The README shows what happens to files that are not
    // installed.
    const QByteArray archive = test::makeTarGz({
        {"./", ArchiveEntry::directory},
        {"./velmora", ArchiveEntry::file, "new program"},
        {"./VERSION", ArchiveEntry::file, "2.0\n", 0644},
        {"share/doc/README", ArchiveEntry::file, "read me", 0644},
    });

    const UpdateInstaller::Staged staged = UpdateInstaller::stage(archive, executable());
    // Everything after this uses the staged paths, so a failed staging ends the test here.
    ASSERT_TRUE(staged.ok()) << staged.error.toStdString();
    // absolutePath() of the staging directory is its parent. It must be the program's folder,
    // because a rename works only within one file system.
    EXPECT_EQ(QFileInfo(staged.directory).absolutePath(), m_directory.path())
        << "same file system as the program";
    EXPECT_EQ(contents(staged.executable), "new program");
    EXPECT_TRUE(QFileInfo(staged.executable).isExecutable());
    EXPECT_EQ(staged.version, "2.0");
    EXPECT_EQ(contents(executable()), "old program") << "the old program stays until the swap";

    // swap() returns the error text, and an empty string means success.
    ASSERT_EQ(UpdateInstaller::swap(staged, executable()), "");
    EXPECT_EQ(contents(executable()), "new program");
    EXPECT_TRUE(QFileInfo(executable()).isExecutable());
    EXPECT_FALSE(QFileInfo::exists(staged.directory));
    EXPECT_EQ(contents(m_directory.filePath("notes.txt")), "the user's");
    // The count is as before: the program was replaced in place, and neither the README, the
    // VERSION file nor the staging directory stayed behind.
    EXPECT_EQ(snapshot().size(), m_before.size()) << snapshot().join(", ").toStdString();
}

TEST_F(UpdateInstall, signedArchiveInstallsInOneCall) {
    // Unlike the stage() and swap() test above, this goes through the whole of install(), with
    // signature, length and version checks before the swap.
    const QByteArray archive
        = test::makeTarGz({{"velmora", ArchiveEntry::file, "new program"}, version("2.0\n")});
    EXPECT_EQ(install(archive, m_key.sign(archive)), "");
    EXPECT_EQ(contents(executable()), "new program");
    EXPECT_FALSE(QFileInfo::exists(m_directory.filePath("VERSION"))) << "only the executable is installed";
}

// Each archive here is signed with the right key and has the right length, so the refusal must
// come from the version file. The part of the message that is looked for tells which rule struck.
TEST_F(UpdateInstall, archiveMustCarryTheOfferedVersionNewerThanTheRunningOne) {
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        QString offered;
        const char* errorPart;
    };
    const ArchiveEntry program {"velmora", ArchiveEntry::file, "signed old program"};
    // The running version is 1.0, set in install(). Carrying 0.9 or 1.0 against an offer of 2.0
    // fails as a mismatch; carrying 1.0 against an offer of 1.0 matches but fails as not newer.
    // The over-long file is "2.0" plus 100 blanks, 103 bytes: trimming would give a valid 2.0, so
    // its raw size has to be limited. A VERSION in a subfolder does not count.
    const std::vector<Case> cases {
        // A signed 0.9 archive stays valid forever; only its own version file tells what it is.
        {"older archive offered as newer", {program, version("0.9")}, "2.0", "not the 2.0"},
        {"the running version offered as newer", {program, version("1.0")}, "2.0", "not the 2.0"},
        {"offered and carried, but not newer", {program, version("1.0")}, "1.0", "not newer"},
        {"no version file", {program}, "2.0", "no VERSION"},
        {"version file in a folder", {program, {"doc/VERSION", ArchiveEntry::file, "2.0"}}, "2.0",
            "no VERSION"},
        {"not dotted numbers", {program, version("2.0-beta")}, "2.0", "no VERSION"},
        {"over-long version file", {program, version("2.0" + QByteArray(100, ' '))}, "2.0", "no VERSION"},
        {"version file is a link", {program, {"VERSION", ArchiveEntry::symlink, {}, 0777, "/etc/hostname"}},
            "2.0", "link"},
    };
    for (const Case& c : cases) {
        const QByteArray archive = test::makeTarGz(c.entries);
        const QString error = install(archive, m_key.sign(archive), c.offered);
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << c.name << ": " << error.toStdString();
        // One snapshot from SetUp serves all the cases, since each of them must leave the
        // directory exactly as it was.
        EXPECT_EQ(snapshot(), m_before) << c.name << ": installed files unchanged, no staging left";
    }
}

TEST_F(UpdateInstall, carriedVersionIsReadWithoutUnpacking) {
    // The leading blank and the newline are trimmed and the "./" is ignored. 2.10.1 has a
    // two-digit part, which must come back whole.
    EXPECT_EQ(UpdateInstaller::carriedVersion(test::makeTarGz(
                  {{"./velmora", ArchiveEntry::file, "x"}, {"./VERSION", ArchiveEntry::file, " 2.10.1\n"}})),
        "2.10.1");
    // No version file, a word instead of numbers and bytes that are no archive give the same empty
    // result.
    EXPECT_EQ(UpdateInstaller::carriedVersion(test::makeTarGz({{"velmora", ArchiveEntry::file, "x"}})), "");
    EXPECT_EQ(UpdateInstaller::carriedVersion(test::makeTarGz({version("two")})), "");
    EXPECT_EQ(UpdateInstaller::carriedVersion("not an archive"), "");
    EXPECT_EQ(snapshot(), m_before);
}

TEST_F(UpdateInstall, badSignatureOrLengthTouchesNothing) {
    // Complete and newer, so nothing but the signature or the length can stop it from being
    // installed.
    const QByteArray archive
        = test::makeTarGz({{"velmora", ArchiveEntry::file, "evil program"}, version("2.0")});
    const SigningKey stranger = SigningKey::generate();

    EXPECT_NE(install(archive, stranger.sign(archive)), "");
    EXPECT_NE(install(archive, QByteArray(64, '\0')), "");
    // One byte is missing while the announced size and the signature belong to the full archive.
    // Both checks would fail, and the expected message shows that the length is the one reported.
    const QString shortError = UpdateInstaller::install(archive.chopped(1),
        {archive.size(), m_key.sign(archive), m_key.publicKey, "2.0", "1.0"}, executable());
    EXPECT_TRUE(shortError.contains(QLatin1String("bytes instead of"))) << shortError.toStdString();
    EXPECT_EQ(snapshot(), m_before);
}

// The archives are signed correctly: a valid signature does not excuse a bad entry. None of them
// has a VERSION file, so the expected reasons must be reported ahead of the missing version.
TEST_F(UpdateInstall, unsafeOrIncompleteArchivesAreRefusedWhole) {
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        const char* errorPart;
    };
    // In the path cases a good program comes first, so refusing the second entry must also discard
    // what was already unpacked. In "a/../../escaped" the first ".." cancels "a" and the second
    // one leaves the folder, so looking at the start of a path is not enough. A program in "bin"
    // or one with mode 0644 counts as no executable.
    const std::vector<Case> cases {
        {"parent path", {{"velmora", ArchiveEntry::file, "new"}, {"../escaped", ArchiveEntry::file, "x"}},
            "outside"},
        {"nested parent path",
            {{"velmora", ArchiveEntry::file, "new"}, {"a/../../escaped", ArchiveEntry::file, "x"}},
            "outside"},
        {"absolute path", {{"velmora", ArchiveEntry::file, "new"}, {"/tmp/escaped", ArchiveEntry::file, "x"}},
            "outside"},
        {"symlink out", {{"velmora", ArchiveEntry::symlink, {}, 0777, "/bin/sh"}}, "link"},
        {"hard link", {{"velmora", ArchiveEntry::hardlink, {}, 0755, "/etc/passwd"}}, "link"},
        {"special file", {{"velmora", ArchiveEntry::fifo}}, "special"},
        {"no executable", {{"bin/velmora", ArchiveEntry::file, "new"}}, "no executable"},
        {"not executable", {{"velmora", ArchiveEntry::file, "new", 0644}}, "no executable"},
        {"executable is a directory", {{"velmora", ArchiveEntry::directory}}, "no executable"},
        {"duplicate entry",
            {{"velmora", ArchiveEntry::file, "new"}, {"velmora", ArchiveEntry::file, "other"}},
            "cannot create"},
    };
    for (const Case& c : cases) {
        const QByteArray archive = test::makeTarGz(c.entries);
        const QString error = install(archive, m_key.sign(archive));
        EXPECT_TRUE(error.contains(QLatin1String(c.errorPart))) << c.name << ": " << error.toStdString();
        EXPECT_EQ(snapshot(), m_before) << c.name;
        // The snapshot lists the install directory alone, so a file that landed in its parent has
        // to be looked for separately.
        EXPECT_FALSE(QFileInfo::exists(m_directory.filePath("../escaped"))) << c.name;
    }
    // Signed as well, so it is the unpacking that has to refuse them, the empty input included.
    for (const QByteArray& garbage : {QByteArray("not an archive"), QByteArray()}) {
        EXPECT_NE(install(garbage, m_key.sign(garbage)), "");
        EXPECT_EQ(snapshot(), m_before);
    }
}

TEST_F(UpdateInstall, archiveThatUnpacksBeyondTheCapIsRefused) {
    // Zeros compress about a thousandfold: a small download could otherwise fill the disk.
    const QByteArray archive
        = test::makeTarGz({{"velmora", ArchiveEntry::file, QByteArray(64 * 1024, '\0')}});
    // The download is far below the 32 KiB cap used next, so the refusal can only come from
    // counting the unpacked bytes.
    ASSERT_LT(archive.size(), 1024);
    // Calls stage() directly to pass a small cap: the program unpacks to 64 KiB, twice what is
    // allowed.
    const UpdateInstaller::Staged staged = UpdateInstaller::stage(archive, executable(), 32 * 1024);
    EXPECT_TRUE(staged.error.contains(QLatin1String("more than"))) << staged.error.toStdString();
    // What was unpacked before the cap was reached must be gone again.
    EXPECT_EQ(snapshot(), m_before);
}

} // namespace
} // namespace velmora
