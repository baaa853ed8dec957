// The release signing tool: its key and item are what the updater accepts.
#include "UpdateTestSupport.h"
#include "app/shell/Appcast.h"
#include "app/shell/UpdateInstaller.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velmora {
namespace {

// Runs the signing tool as a separate process and passes what it prints to the updater's own code.
// The first test follows a release through: generate a key, sign an archive, parse the printed
// item with Appcast, and install the archive over an old program with UpdateInstaller. The second
// gives the tool bad input and expects a failing exit code. All files live in a temporary
// directory that disappears with each test.
struct ToolRun {
    int exitCode;
    QByteArray output;
};

// Blocks for up to 30 seconds and needs no event loop. A crash is reported as -1, because the exit
// code means nothing then. Only standard output is returned, which is where the tool prints the
// public key and the item.
ToolRun runTool(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral(VELMORA_SIGN_TOOL), arguments);
    tool.waitForFinished(30'000);
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardOutput()};
}

TEST(SignUpdateTool, itemItPrintsVerifiesAndInstalls) {
    QTemporaryDir directory;
    const QString secretKey = directory.filePath("release.key");
    const ToolRun key = runTool({"generate-key", secretKey});
    ASSERT_EQ(key.exitCode, 0);
    EXPECT_FALSE(QFile::permissions(secretKey)
        & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther
            | QFileDevice::WriteOther))
        << "the secret key is the owner's alone";
    EXPECT_NE(runTool({"generate-key", secretKey}).exitCode, 0) << "an existing key is never overwritten";
    // The tool prints the public key as text, and the updater's own decoder has to turn it into 32
    // bytes.
    const QByteArray publicKey = UpdateInstaller::decodePublicKey(key.output);
    ASSERT_EQ(publicKey.size(), 32);

    const QByteArray archive = test::makeTarGz({{"velmora", test::ArchiveEntry::file, "new program"},
        {"VERSION", test::ArchiveEntry::file, "2.1\n", 0644}});
    QFile archiveFile(directory.filePath("velmora-2.1.tar.gz"));
    ASSERT_TRUE(archiveFile.open(QIODevice::WriteOnly));
    archiveFile.write(archive);
    // Closing flushes the buffered bytes; the tool reads the file by name from another process.
    archiveFile.close();

    // The "&" in the address has to be escaped in the printed XML for the feed to parse and give
    // back the same URL.
    const ToolRun signing = runTool({"sign", secretKey, archiveFile.fileName(), "2.1",
        "https://example.org/velmora-2.1.tar.gz?a=1&b=2", "https://example.org/notes"});
    ASSERT_EQ(signing.exitCode, 0);
    // The tool prints only the item, so the test supplies the channel around it and the
    // declaration of the sparkle prefix.
    const AppcastResult feed
        = Appcast::parse("<rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
                         "<channel>"
            + signing.output + "</channel></rss>");
    ASSERT_TRUE(feed.newest) << feed.error.toStdString() << "\n" << signing.output.toStdString();
    EXPECT_EQ(feed.newest->version, "2.1");
    EXPECT_EQ(feed.newest->archiveUrl, QUrl("https://example.org/velmora-2.1.tar.gz?a=1&b=2"));
    EXPECT_EQ(feed.newest->releaseNotes, QUrl("https://example.org/notes"));

    QFile program(directory.filePath("velmora"));
    ASSERT_TRUE(program.open(QIODevice::WriteOnly));
    program.write("old program");
    program.close();
    // Length, signature and version come from the parsed feed and the key from the tool's output,
    // so a disagreement between tool and updater shows here.
    EXPECT_EQ(UpdateInstaller::install(archive,
                  {feed.newest->length, feed.newest->edSignature, publicKey, feed.newest->version, "2.0"},
                  program.fileName()),
        "");
}

TEST(SignUpdateTool, refusesWhatTheUpdaterWouldRefuse) {
    QTemporaryDir directory;
    const QString secretKey = directory.filePath("release.key");
    ASSERT_EQ(runTool({"generate-key", secretKey}).exitCode, 0);
    const QString archive = directory.filePath("a.tar.gz");
    // Creates an empty file; the temporary QFile closes it at the end of the statement.
    QFile(archive).open(QIODevice::WriteOnly);
    EXPECT_NE(runTool({"sign", secretKey, archive, "2.1", "http://example.org/a.tar.gz"}).exitCode, 0);
    EXPECT_NE(runTool({"sign", secretKey, archive, "2.1-beta", "https://example.org/a.tar.gz"}).exitCode, 0);
    EXPECT_NE(runTool({"sign", archive, archive, "2.1", "https://example.org/a.tar.gz"}).exitCode, 0)
        << "no key";

    // The archive's own version must be the one the item announces.
    for (const auto& [name, entries] : std::vector<std::pair<const char*, std::vector<test::ArchiveEntry>>> {
             {"other version",
                 {{"velmora", test::ArchiveEntry::file, "x"}, {"VERSION", test::ArchiveEntry::file, "2.0"}}},
             {"no version file", {{"velmora", test::ArchiveEntry::file, "x"}}},
         }) {
        // Both rows reuse the same path, so the previous archive is truncated first.
        QFile file(archive);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(test::makeTarGz(entries));
        file.close();
        // Always announces 2.1, while the first archive says 2.0 and the second has no VERSION at
        // all.
        const ToolRun run = runTool({"sign", secretKey, archive, "2.1", "https://example.org/a.tar.gz"});
        EXPECT_NE(run.exitCode, 0) << name;
        // A script that captures the output then has no item to publish.
        EXPECT_TRUE(run.output.isEmpty()) << name << ": no item printed";
    }
}

} // namespace
} // namespace velmora
