#include "SecretBox.h"

#include "FileSystem.h"

#include <QByteArray>
#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int NonceSize = 12; // the nonce size GCM is defined for (NIST SP 800-38D)
constexpr int TagSize = 16;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

unsigned char* bytesOf(QByteArray& bytes) { return reinterpret_cast<unsigned char*>(bytes.data()); }

// A clear text is wiped before its buffer goes back to the heap.
void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
}

class Descriptor {
public:
    explicit Descriptor(int fd) : FFd(fd) {}
    ~Descriptor()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return FFd; }
    // Closes now, for a write whose close must succeed.
    bool close()
    {
        int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0;
    }

private:
    int FFd;
};

// Writes a new random key into fd, a file only its owner may access.
std::optional<SecretBox::Key> fillKeyFile(Descriptor& fd)
{
    SecretBox::Key key;
    bool ok = RAND_bytes(key.data(), SecretBox::KeySize) == 1 && ::fchmod(fd.get(), 0600) == 0
        && WriteAll(fd.get(), key.data(), key.size()) && ::fsync(fd.get()) == 0;
    ok = fd.close() && ok;
    if (!ok) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    return key;
}

} // namespace

SecretBox::SecretBox(const Key& key) : FKey(key) {}

SecretBox::~SecretBox() { OPENSSL_cleanse(FKey.data(), FKey.size()); }

QString SecretBox::KeyPathBeside(const QString& settingsPath)
{
    return QFile::decodeName(ParentOf(QFile::encodeName(settingsPath))) + QStringLiteral("/Vantrel.key");
}

std::optional<SecretBox> SecretBox::Load(const QString& keyPath)
{
    // O_NONBLOCK: a FIFO put in its place must not hang the read.
    Descriptor fd(::open(QFile::encodeName(keyPath).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info;
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) != 0
        || info.st_size != KeySize)
        return std::nullopt;
    Key key;
    if (!ReadExactly(fd.get(), key.data(), key.size())) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::nullopt;
    }
    SecretBox box(key);
    OPENSSL_cleanse(key.data(), key.size());
    return box;
}

std::optional<SecretBox> SecretBox::LoadOrCreate(const QString& keyPath)
{
    if (std::optional<SecretBox> box = Load(keyPath))
        return box;
    QByteArray path = QFile::encodeName(keyPath);
    QByteArray folder = ParentOf(path);
    if (!MakeFolders(folder))
        return std::nullopt;

    // The new key is written whole to a file of its own first, so that no
    // reader ever finds a key file that is still being written.
    QByteArray temporary = path + ".XXXXXX";
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::optional<Key> key = fillKeyFile(fd);
    // link fails when the name exists: of two programs making the key at
    // once, one puts its key in place and the other one uses that key.
    if (key && ::link(temporary.constData(), path.constData()) != 0) {
        const bool exists = errno == EEXIST;
        std::optional<SecretBox> made = exists ? Load(keyPath) : std::nullopt;
        if (made || !exists || ::rename(temporary.constData(), path.constData()) != 0) {
            // A key file that is not usable is replaced whole (the rename).
            OPENSSL_cleanse(key->data(), key->size());
            key.reset();
            ::unlink(temporary.constData());
            return made;
        }
    } else if (key) {
        ::unlink(temporary.constData());
    }
    if (!key) {
        ::unlink(temporary.constData());
        return std::nullopt;
    }
    SyncFolder(folder);
    SecretBox box(*key);
    OPENSSL_cleanse(key->data(), key->size());
    return box;
}

std::optional<QString> SecretBox::Seal(const QString& text) const
{
    QByteArray plain = text.toUtf8();
    QByteArray sealed(NonceSize + plain.size() + TagSize, '\0');
    unsigned char* nonce = bytesOf(sealed);
    unsigned char* cipherText = nonce + NonceSize;
    unsigned char* tag = cipherText + plain.size();
    Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // GCM's default nonce length is the 12 bytes used here.
    bool ok = context && RAND_bytes(nonce, NonceSize) == 1
        && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, FKey.data(), nonce) == 1
        && EVP_EncryptUpdate(context.get(), cipherText, &length, bytesOf(plain), static_cast<int>(plain.size())) == 1
        && EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, TagSize, tag) == 1;
    wipe(plain);
    if (!ok)
        return std::nullopt;
    return QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> SecretBox::Open(const QString& sealed) const
{
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(sealed.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() < NonceSize + TagSize)
        return std::nullopt;
    QByteArray& box = decoded.decoded;
    unsigned char* nonce = bytesOf(box);
    unsigned char* cipherText = nonce + NonceSize;
    int cipherSize = static_cast<int>(box.size()) - NonceSize - TagSize;
    unsigned char* tag = cipherText + cipherSize;
    QByteArray plain(cipherSize, '\0');
    Cipher context(EVP_CIPHER_CTX_new());
    int length = 0;
    int finalLength = 0;
    // The tag is checked by EVP_DecryptFinal_ex: a changed text or another
    // key fails there.
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, FKey.data(), nonce) == 1
        && EVP_DecryptUpdate(context.get(), bytesOf(plain), &length, cipherText, cipherSize) == 1
        && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag) == 1
        && EVP_DecryptFinal_ex(context.get(), bytesOf(plain) + length, &finalLength) == 1;
    std::optional<QString> text;
    if (ok)
        text = QString::fromUtf8(plain);
    wipe(plain);
    return text;
}

} // namespace platform
