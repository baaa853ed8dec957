// Signing keys and tar.gz archives made in the updater's tests, with libsodium and libarchive.
#pragma once

#include <QByteArray>
#include <QString>
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <vector>

namespace velmora::test {

// An Ed25519 key pair, the signature scheme behind libsodium's crypto_sign functions. The updater
// gets the public half; the secret half signs the test archives.
struct SigningKey {
    QByteArray publicKey;
    QByteArray secretKey;

    static SigningKey generate() {
        // sodium_init() may be called repeatedly and returns 1 when it has already run; only a
        // negative result is a failure, which yields a pair of empty keys.
        if (sodium_init() < 0)
            return {};
        // Both arrays get their full size first, because libsodium writes through the raw pointers
        // without knowing how long they are.
        SigningKey key {
            QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.publicKey.data()),
            reinterpret_cast<unsigned char*>(key.secretKey.data()));
        return key;
    }

    // Needs the full secret key from generate(). The signature comes back separately from the
    // data, and its length is not asked for (nullptr) because the array already has the fixed
    // size.
    QByteArray sign(const QByteArray& data) const {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
            reinterpret_cast<const unsigned char*>(data.constData()),
            static_cast<unsigned long long>(data.size()),
            reinterpret_cast<const unsigned char*>(secretKey.constData()));
        return signature;
    }
};

// Filled by position in the tests, so the order of the fields matters. By default an entry is an
// executable regular file, which suits the program; VERSION files pass 0644.
struct ArchiveEntry {
    enum Kind { file, directory, symlink, hardlink, fifo };
    QByteArray path;
    Kind kind = file;
    QByteArray content {};
    int mode = 0755;
    // Read for symlinks and hard links only; other kinds ignore it.
    QByteArray linkTarget {};
};

// A gzip-compressed pax tar of `entries`, in their order, paths written as given.
inline QByteArray makeTarGz(const std::vector<ArchiveEntry>& entries) {
    // libarchive writes into this fixed 1 MiB block and cannot enlarge it, so the compressed
    // archive has to fit.
    QByteArray output(1 << 20, '\0');
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_memory(writer, output.data(), static_cast<size_t>(output.size()), &used);
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.kind) {
        case ArchiveEntry::file:
            archive_entry_set_filetype(entry, AE_IFREG);
            // A tar header states the size ahead of the data, so it must be set before the header
            // is written.
            archive_entry_set_size(entry, e.content.size());
            break;
        case ArchiveEntry::directory:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.linkTarget.constData());
            break;
        case ArchiveEntry::hardlink:
            // A hard link is a regular file with a link target; it has no size and no data of its
            // own.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.linkTarget.constData());
            break;
        case ArchiveEntry::fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        }
        archive_write_header(writer, entry);
        if (e.kind == ArchiveEntry::file)
            archive_write_data(writer, e.content.constData(), static_cast<size_t>(e.content.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the tar and of the gzip stream, so `used` is final only after
    // this.
    archive_write_close(writer);
    archive_write_free(writer);
    // Cuts off the unused rest of the block; otherwise its zeros would count in the length and the
    // signature.
    output.truncate(static_cast<qsizetype>(used));
    return output;
}

} // namespace velmora::test
