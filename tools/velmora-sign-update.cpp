// Signs a release archive for the updater and prints its appcast item.
//
//   velmora-sign-update generate-key SECRET_KEY_FILE
//       Writes a new Ed25519 secret key (base64, mode 0600, never over an existing file) and prints
//       the public key to pass as VELMORA_UPDATE_PUBLIC_KEY.
//   velmora-sign-update sign SECRET_KEY_FILE ARCHIVE VERSION ARCHIVE_URL [RELEASE_NOTES_URL]
//       Prints the <item> for the feed: VERSION is dotted numbers, the addresses are https. The
//       archive must carry the same VERSION in a file of that name at its root: the updater
//       installs only an archive whose own version is the one its feed offers.
#include "app/shell/UpdateInstaller.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>
#include <cstdio>
#include <sodium.h>
#include <sys/stat.h>

namespace {

// Turns an archive and a secret key into a signed feed entry, or makes the key pair that signing
// needs. main starts libsodium, picks the command by its word and argument count, and hands over
// the remaining words. sign settles the textual checks first, then reads the key, compares the
// archive's own version with the one asked for, and only then signs. A refusal leaves through
// fail, so its text goes to standard error with status 1 and standard output carries results
// alone.
int fail(const QString& message) {
    std::fprintf(stderr, "velmora-sign-update: %s\n", qPrintable(message));
    return 1;
}

bool isHttps(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty();
}

int generateKey(const QString& secretKeyPath) {
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    QByteArray secretKey(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(publicKey, reinterpret_cast<unsigned char*>(secretKey.data()));
    QFile file(secretKeyPath);
    // The mode goes in with the creating open; setting it afterwards would leave a moment with
    // other permissions.
    if (!file.open(
            QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("cannot create %1: %2").arg(secretKeyPath, file.errorString()));
    file.write(secretKey.toBase64() + '\n');
    sodium_memzero(secretKey.data(), static_cast<size_t>(secretKey.size()));
    // QFile buffers the write, so a full disk may show only here. The public key is printed after
    // this check, so a failed flush yields no key to pass on.
    if (!file.flush())
        return fail(QStringLiteral("cannot write %1").arg(secretKeyPath));
    std::printf("%s\n",
        QByteArray(reinterpret_cast<const char*>(publicKey), sizeof publicKey).toBase64().constData());
    return 0;
}

// Expects the words after the command: four, or five with the notes address. main has counted
// them, and the indexing below relies on that.
int sign(const QStringList& arguments) {
    const QString& secretKeyPath = arguments[0];
    const QString& archivePath = arguments[1];
    const QString& version = arguments[2];
    const QString& archiveUrl = arguments[3];
    const QString notesUrl = arguments.value(4);
    // 1.2.0 passes; v1.2 and 1..2 do not. The pattern admits no markup characters, so the version
    // can go into the item unescaped, unlike the addresses.
    if (!QRegularExpression(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,9})*$")).match(version).hasMatch())
        return fail(QStringLiteral("the version must be dotted numbers, such as 1.2.0"));
    if (!isHttps(archiveUrl) || (!notesUrl.isEmpty() && !isHttps(notesUrl)))
        return fail(QStringLiteral("addresses must be https"));

    QFile keyFile(secretKeyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(secretKeyPath, keyFile.errorString()));
    // trimmed drops the newline that generateKey puts at the end, and the abort option makes a
    // stray character an error instead of skipping it.
    auto secretKey = QByteArray::fromBase64Encoding(
        keyFile.readAll().trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!secretKey || secretKey.decoded.size() != crypto_sign_SECRETKEYBYTES)
        return fail(QStringLiteral("%1 holds no secret key").arg(secretKeyPath));

    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(archivePath, archive.errorString()));
    // The same bytes are checked for the version, signed and measured for the length, so all three
    // describe one content even if the file changes meanwhile.
    const QByteArray data = archive.readAll();
    const QString carried = velmora::UpdateInstaller::carriedVersion(data);
    if (carried.isEmpty())
        return fail(
            QStringLiteral("%1 carries no VERSION file with dotted numbers at its root").arg(archivePath));
    // Compared as text: 1.2 and 1.2.0 count as different.
    if (carried != version)
        return fail(QStringLiteral("%1 carries version %2, not %3").arg(archivePath, carried, version));
    QByteArray signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char*>(data.constData()),
        static_cast<unsigned long long>(data.size()),
        reinterpret_cast<const unsigned char*>(secretKey.decoded.constData()));
    sodium_memzero(secretKey.decoded.data(), static_cast<size_t>(secretKey.decoded.size()));

    QString item
        = QStringLiteral("<item>\n  <title>Velmora %1</title>\n  <sparkle:version>%1</sparkle:version>\n"
                         "  <sparkle:shortVersionString>%1</sparkle:shortVersionString>\n")
              .arg(version);
    if (!notesUrl.isEmpty())
        item += QStringLiteral("  <sparkle:releaseNotesLink>%1</sparkle:releaseNotesLink>\n")
                    .arg(notesUrl.toHtmlEscaped());
    item += QStringLiteral("  <enclosure url=\"%1\" length=\"%2\" type=\"application/gzip\"\n"
                           "             sparkle:edSignature=\"%3\"/>\n</item>\n")
                .arg(archiveUrl.toHtmlEscaped())
                .arg(data.size())
                .arg(QString::fromLatin1(signature.toBase64()));
    std::fputs(item.toUtf8().constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    // Only a negative result is a failure; 1 means that the library was already initialised.
    if (sodium_init() < 0)
        return fail(QStringLiteral("libsodium does not start"));
    if (arguments.size() == 2 && arguments[0] == u"generate-key")
        return generateKey(arguments[1]);
    if ((arguments.size() == 5 || arguments.size() == 6) && arguments[0] == u"sign")
        return sign(arguments.mid(1));
    return fail(QStringLiteral("usage: velmora-sign-update generate-key SECRET_KEY_FILE\n"
                               "       velmora-sign-update sign SECRET_KEY_FILE ARCHIVE VERSION ARCHIVE_URL "
                               "[RELEASE_NOTES_URL]"));
}
