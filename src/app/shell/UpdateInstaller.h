// Installs a downloaded update: signature check, unpacking into a staging directory beside the
// program, an atomic swap of the executable.
//
// The update archive is a gzip-compressed tar file whose root holds the new executable under the
// installed executable's file name and a file VERSION with the release's version (dotted numbers).
// Only directories and regular files may appear in it; absolute paths, ".." components, links and
// special files refuse the whole archive. Nothing beside the executable is installed.
//
// The signature covers the archive, not the feed that names its version: the version inside the
// archive is what decides, so an old signed archive offered as a new version is refused.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace velmora::UpdateInstaller {

// Unpacked contents larger than this refuse the archive (a small executable and its notes).
inline constexpr qint64 maxUnpackedBytes = 512ll << 20;
inline constexpr int maxArchiveEntries = 1000;
inline constexpr auto versionFileName = "VERSION";
inline constexpr qint64 maxVersionFileBytes = 64;

// Ed25519 detached signature check (libsodium); false for keys or signatures of the wrong size.
bool verifySignature(QByteArrayView data, QByteArrayView signature, QByteArrayView publicKey);

// The 32-byte key from its base64 text, empty when the text is not exactly that.
QByteArray decodePublicKey(QByteArrayView base64);

struct Staged {
    QString directory; // beside the installed executable; removed by `swap` or `discard`
    QString executable; // the new executable inside it
    QString version; // from the archive's VERSION file
    QString error; // why nothing was staged; the other fields are then empty
    bool ok() const { return error.isEmpty(); }
};

// The version in the VERSION file at the archive's root, read without unpacking anything; empty
// when there is none or it is not dotted numbers.
QString carriedVersion(QByteArrayView archive);

// Unpacks `archive` into a new directory beside `installedExecutable`, which stays untouched, and
// reads the version it carries. On failure the directory is already gone.
Staged stage(
    QByteArrayView archive, const QString& installedExecutable, qint64 maxUnpacked = maxUnpackedBytes);

// Renames the staged executable over the installed one (one rename(2): at every moment the
// installed path is either the old or the new program), then removes the staging directory.
// Returns the error, empty on success.
QString swap(const Staged& staged, const QString& installedExecutable);

void discard(const Staged& staged);

struct Expected {
    qint64 length = 0;
    QByteArray signature;
    QByteArray publicKey;
    QString version; // the one the feed offers
    QString runningVersion;
};

// Whether this copy may stage and swap beside itself. A copy in `systemDirectory`, where the
// package installs the program, belongs to the package manager (a swap would leave its records
// stale), and a copy in a folder this user cannot write is not this user's to replace.
bool canReplace(const QString& installedExecutable, const QString& systemDirectory);

// The whole installation: the size must equal the expected length and the signature must hold
// before anything is written; the staged archive must carry the offered version, newer than the
// running one, before the swap. Returns the error, empty on success.
QString install(QByteArrayView archive, const Expected& expected, const QString& installedExecutable);

} // namespace velmora::UpdateInstaller
