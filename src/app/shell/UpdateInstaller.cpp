// Installs a downloaded update: signature check, unpacking into a staging directory beside the
// program, an atomic swap of the executable.
#include "app/shell/UpdateInstaller.h"

#include "app/shell/Appcast.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::UpdateInstaller {

namespace {

// Reads errno, so it must be called right after the failing system call, before a close() or other
// cleanup can overwrite it.
QString systemError(const char* what, const QByteArray& path) {
    return QStringLiteral("%1 %2: %3")
        .arg(QLatin1String(what), QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(errno)));
}

// The entry's path below the staging directory, without "." components; none when it is absolute
// or has a ".." component. The empty path names the staging directory itself.
std::optional<QByteArray> relativeEntryPath(const char* raw) {
    // A missing name is refused like an absolute one; libarchive returns null when it has none to
    // give.
    if (!raw || raw[0] == '/')
        return std::nullopt;
    QByteArray relative;
    // Rebuilds the path from its components: "./lib//a" becomes "lib/a", "./" becomes the empty
    // path, and "lib/../a" is refused even though it would stay inside.
    for (const QByteArray& component : QByteArray(raw).split('/')) {
        if (component.isEmpty() || component == ".")
            continue;
        if (component == "..")
            return std::nullopt;
        if (!relative.isEmpty())
            relative += '/';
        relative += component;
    }
    return relative;
}

// Creates the directories of `relative` below `root` that do not exist yet. Nothing in the staging
// directory is a link, so every existing component is checked to be a real directory.
QString makeDirectories(const QByteArray& root, const QByteArray& relative) {
    QByteArray path = root;
    // Works down one level at a time, as mkdir makes only the last component: for "lib/plugins" it
    // creates root/lib, then root/lib/plugins.
    for (const QByteArray& component : relative.split('/')) {
        path += '/';
        path += component;
        if (::mkdir(path.constData(), 0755) == 0)
            continue;
        struct stat status { };
        // An existing directory is normal, since several entries may share a parent. lstat does
        // not follow links, so a link to a directory fails here, as does a file of that name.
        if (errno != EEXIST || ::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
            return systemError("cannot create directory", path);
    }
    return {};
}

// Copies the data of the reader's current entry into a new file. `unpacked` is shared by all
// entries of the archive, so the limit applies to their sum and not to each file. A partly written
// file stays behind on error; stage() removes the whole directory.
QString writeFile(
    archive* reader, const QByteArray& path, mode_t mode, qint64& unpacked, qint64 maxUnpacked) {
    // O_EXCL insists on a new file, so a second entry with the same path ends the unpacking
    // instead of overwriting the first.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return systemError("cannot create", path);
    QString error;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer, sizeof buffer);
        if (read < 0) {
            error
                = QStringLiteral("damaged archive: %1").arg(QString::fromUtf8(archive_error_string(reader)));
            break;
        }
        if (read == 0)
            break;
        // Counted from the bytes really unpacked, not from a size in the header, and before
        // writing. With a limit of 100,000 and blocks of 65,536, the second block brings the sum
        // to 131,072 and is never written.
        unpacked += read;
        if (unpacked > maxUnpacked) {
            error = QStringLiteral("the archive unpacks to more than %1 bytes").arg(maxUnpacked);
            break;
        }
        // write() may take less than asked: if 40,000 of 65,536 bytes are accepted, the next round
        // continues at 40,000 with the remaining 25,536. An interrupted call is simply repeated.
        for (la_ssize_t written = 0; written < read;) {
            const ssize_t n = ::write(fd, buffer + written, static_cast<size_t>(read - written));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                error = systemError("cannot write", path);
                break;
            }
            written += n;
        }
        // The break above leaves only the inner loop; this one stops reading the archive.
        if (!error.isEmpty())
            break;
    }
    // Forces the contents to disk before swap() can rename the file over the program; otherwise a
    // crash soon after could leave the program's name on an incomplete file.
    if (error.isEmpty() && ::fsync(fd) != 0)
        error = systemError("cannot write", path);
    ::close(fd);
    return error;
}

// Writes the archive's entries below `root`, stopping at the first one that breaks a rule. Entries
// already written are left for the caller to remove.
QString unpack(QByteArrayView archiveData, const QByteArray& root, qint64 maxUnpacked) {
    // The smart pointer frees the reader on each of the many early returns. The reader works
    // directly on the caller's bytes, which must stay valid until then.
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archiveData.data(), static_cast<size_t>(archiveData.size()))
        != ARCHIVE_OK)
        return QStringLiteral("not a tar.gz archive: %1")
            .arg(QString::fromUtf8(archive_error_string(reader.get())));

    qint64 unpacked = 0;
    int entries = 0;
    archive_entry* entry = nullptr;
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        // The byte limit does not cover empty files and directories, so the number of entries has
        // its own bound.
        if (++entries > maxArchiveEntries)
            return QStringLiteral("the archive has more than %1 entries").arg(maxArchiveEntries);
        const char* rawPath = archive_entry_pathname(entry);
        const QString shownPath = QString::fromUtf8(rawPath ? rawPath : "");
        const std::optional<QByteArray> relative = relativeEntryPath(rawPath);
        if (!relative)
            return QStringLiteral("the archive entry \"%1\" points outside the update").arg(shownPath);
        // A hard link in a tar can carry the type of a regular file, so the switch below would not
        // catch it. Refusing both kinds keeps the staging directory free of links, which
        // makeDirectories() relies on.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return QStringLiteral("the archive entry \"%1\" is a link").arg(shownPath);
        // Drops set-user-ID and similar bits and the write permission of group and others, and
        // ensures the owner can read and write: 04777 becomes 0755 and 0444 becomes 0644. An
        // execute bit survives, which stage() later requires.
        const mode_t mode = (archive_entry_perm(entry) & 0755) | S_IRUSR | S_IWUSR;
        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            // An entry such as "./" stands for the staging directory, which already exists.
            if (!relative->isEmpty())
                if (QString error = makeDirectories(root, *relative); !error.isEmpty())
                    return error;
            break;
        case AE_IFREG: {
            if (relative->isEmpty())
                return QStringLiteral("the archive entry \"%1\" is a file without a name").arg(shownPath);
            // A tar need not list a directory before the files in it, so the parents of "lib/a"
            // are created here if needed.
            if (const qsizetype slash = relative->lastIndexOf('/'); slash > 0)
                if (QString error = makeDirectories(root, relative->left(slash)); !error.isEmpty())
                    return error;
            if (QString error = writeFile(reader.get(), root + '/' + *relative, mode, unpacked, maxUnpacked);
                !error.isEmpty())
                return error;
            break;
        }
        default:
            return QStringLiteral("the archive entry \"%1\" is a special file").arg(shownPath);
        }
    }
    // Only the end-of-archive status counts as a proper finish. Any other, even a libarchive
    // warning, ends the loop and fails the update.
    if (status != ARCHIVE_EOF)
        return QStringLiteral("damaged archive: %1")
            .arg(QString::fromUtf8(archive_error_string(reader.get())));
    if (entries == 0)
        return QStringLiteral("the archive is empty");
    return {};
}

// The version in a VERSION file's bytes (one line, surrounding white space allowed); empty when it
// is not dotted numbers.
QString parsedVersion(const QByteArray& content) {
    // Trimming turns "1.5.0\n" into "1.5.0". The size limit applies to the raw bytes, so padding
    // with white space does not get a longer file through.
    const QString version = QString::fromLatin1(content.trimmed());
    return content.size() <= maxVersionFileBytes && Appcast::isValidVersion(version) ? version : QString();
}

// Reads the staged VERSION file, which unpack() made as a regular file or not at all.
QString readStagedVersion(const QByteArray& root) {
    const QByteArray path = root + '/' + versionFileName;
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    // One byte more than allowed, so that a file that is too long fills the buffer and fails the
    // size check, rather than being cut to a version that looks valid.
    QByteArray content(maxVersionFileBytes + 1, '\0');
    qsizetype filled = 0;
    while (filled < content.size()) {
        const ssize_t n = ::read(fd, content.data() + filled, static_cast<size_t>(content.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += n;
    }
    ::close(fd);
    content.truncate(filled);
    return parsedVersion(content);
}

} // namespace

// Looks the version up in memory, without unpacking to disk and without checking the signature.
// Any failure gives an empty string. install() does not use this answer: it compares the version
// staged after the signature check.
QString carriedVersion(QByteArrayView archiveData) {
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), archiveData.data(), static_cast<size_t>(archiveData.size()))
        != ARCHIVE_OK)
        return {};
    archive_entry* entry = nullptr;
    for (int entries = 0;
         entries < maxArchiveEntries && archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK;
         ++entries) {
        // The path is normalised first, so an entry with a leading "./" matches too, while a file
        // of that name in a subdirectory does not. A refused path yields no value, which compares
        // unequal and is skipped.
        if (relativeEntryPath(archive_entry_pathname(entry)) != QByteArray(versionFileName)
            || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry))
            continue;
        QByteArray content(maxVersionFileBytes + 1, '\0');
        const la_ssize_t read
            = archive_read_data(reader.get(), content.data(), static_cast<size_t>(content.size()));
        if (read < 0)
            return {};
        content.truncate(read);
        return parsedVersion(content);
    }
    return {};
}

bool verifySignature(QByteArrayView data, QByteArrayView signature, QByteArrayView publicKey) {
    // A negative result means libsodium could not start. Repeated calls are fine, as it returns 1
    // once it is initialised.
    if (sodium_init() < 0)
        return false;
    // libsodium receives bare pointers and reads a fixed number of bytes, 64 for the signature and
    // 32 for the key, so shorter input would be read past its end.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
               reinterpret_cast<const unsigned char*>(data.data()),
               static_cast<unsigned long long>(data.size()),
               reinterpret_cast<const unsigned char*>(publicKey.data()))
        == 0;
}

// Surrounding white space is accepted, but a stray character inside or a length other than 32
// bytes gives an empty array, which verifySignature() then refuses by its size.
QByteArray decodePublicKey(QByteArrayView base64) {
    auto decoded = QByteArray::fromBase64Encoding(
        base64.trimmed().toByteArray(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != crypto_sign_PUBLICKEYBYTES)
        return {};
    return decoded.decoded;
}

bool canReplace(const QString& installedExecutable, const QString& systemDirectory) {
    // Canonical paths see through links such as /bin -> usr/bin.
    const QString folder = QFileInfo(QFileInfo(installedExecutable).absolutePath()).canonicalFilePath();
    // The canonical path is empty when the folder does not exist. Comparing canonical forms also
    // recognises the system directory when the program was started through a link to it.
    if (folder.isEmpty() || folder == QFileInfo(systemDirectory).canonicalFilePath())
        return false;
    // Write permission on the folder is what matters, not on the executable: staging creates a
    // directory there, and rename() changes the folder's entry.
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

Staged stage(QByteArrayView archive, const QString& installedExecutable, qint64 maxUnpacked) {
    const QFileInfo installed(installedExecutable);
    // The staging directory lies in the program's own folder so that both are normally on one file
    // system, as rename() in swap() cannot move a file across two. mkdtemp replaces the X's in
    // this buffer with a unique suffix, and only the owner may enter the directory.
    QByteArray directory
        = QFile::encodeName(installed.absolutePath() + QStringLiteral("/.velmora-update-XXXXXX"));
    if (!::mkdtemp(directory.data()))
        return {{}, {}, {}, systemError("cannot create the staging directory", directory)};

    // The new executable is expected under the installed file's own name: for a program at
    // /opt/x/tool, the archive must hold "tool" at its root.
    Staged staged {QFile::decodeName(directory),
        QFile::decodeName(directory + '/' + QFile::encodeName(installed.fileName())), {}, {}};
    QString error = unpack(archive, directory, maxUnpacked);
    if (error.isEmpty()) {
        struct stat status { };
        // Unpacking alone proves little: the name could be absent, a directory, or a file without
        // the owner's execute bit, and swapping that in would leave nothing that starts.
        if (::lstat(QFile::encodeName(staged.executable).constData(), &status) != 0
            || !S_ISREG(status.st_mode) || !(status.st_mode & S_IXUSR))
            error = QStringLiteral("the archive holds no executable named \"%1\" at its root")
                        .arg(installed.fileName());
    }
    if (error.isEmpty()) {
        staged.version = readStagedVersion(directory);
        if (staged.version.isEmpty())
            error = QStringLiteral("the archive carries no %1 file with its version (dotted numbers)")
                        .arg(QLatin1String(versionFileName));
    }
    // Every failure after mkdtemp ends here, so an error result never leaves a directory behind
    // and its caller has nothing to discard.
    if (!error.isEmpty()) {
        discard(staged);
        return {{}, {}, {}, error};
    }
    return staged;
}

QString swap(const Staged& staged, const QString& installedExecutable) {
    QString error;
    // rename() replaces the name in one step, so anyone starting the program finds either the old
    // file or the new one, never a gap. The running process keeps using the old file, which lives
    // on until it is closed.
    if (::rename(QFile::encodeName(staged.executable).constData(),
            QFile::encodeName(installedExecutable).constData())
        != 0)
        error = systemError("cannot replace", QFile::encodeName(installedExecutable));
    // Needed on success as well: only the executable has moved out, and the version file and
    // anything else unpacked are still there. The error text was built before, so this cleanup
    // cannot disturb errno.
    discard(staged);
    return error;
}

void discard(const Staged& staged) {
    // An empty path would make QDir mean the current directory, and its contents would be deleted.
    if (!staged.directory.isEmpty())
        QDir(staged.directory).removeRecursively();
}

// Runs the whole installation and returns an empty string on success. The order matters: the
// length and signature are checked on the bytes in memory, so nothing is parsed or written to disk
// until they match.
QString install(QByteArrayView archive, const Expected& expected, const QString& installedExecutable) {
    if (archive.size() != expected.length)
        return QStringLiteral("the download has %1 bytes instead of %2")
            .arg(archive.size())
            .arg(expected.length);
    if (!verifySignature(archive, expected.signature, expected.publicKey))
        return QStringLiteral("the update's signature does not match");
    const Staged staged = stage(archive, installedExecutable);
    if (!staged.ok())
        return staged.error;
    QString error;
    // The signature shows who made the archive, not which release it is. With 1.4.0 running and
    // 1.5.0 offered, an archive holding 1.4.0 fails this first test; if the feed itself offers
    // 1.4.0, the second test stops it.
    if (Appcast::compareVersions(staged.version, expected.version) != 0)
        error = QStringLiteral("the archive holds version %1, not the %2 that the feed offers")
                    .arg(staged.version, expected.version);
    else if (Appcast::compareVersions(staged.version, expected.runningVersion) <= 0)
        error = QStringLiteral("the archive holds version %1, which is not newer than the running %2")
                    .arg(staged.version, expected.runningVersion);
    // stage() cleans up only its own failures, so a staged update refused for its version must be
    // removed here. swap() removes it in the remaining case.
    if (!error.isEmpty()) {
        discard(staged);
        return error;
    }
    return swap(staged, installedExecutable);
}

} // namespace velmora::UpdateInstaller
