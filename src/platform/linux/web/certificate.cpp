/*
 * Loads the server's key and certificate from a folder, or generates a self-signed pair and stores
 * it there. loadOrMakeCertificate locks the folder and asks keptPair for a usable pair; if that
 * gives a reason instead, makePair builds a new one and the reason goes to the log. Both kinds
 * pass through serverCertificateOf, which turns the OpenSSL objects into PEM text, fingerprint and
 * names, and storePair writes a new pair before it is returned. Failures travel as text in
 * tl::expected. The functions share the thread's OpenSSL error queue, which is emptied on entry
 * and exit.
 */
#include "platform/linux/web/certificate.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "diagnostics/log.h"
#include "platform/linux/secret/file_secret_store.h"
#include "platform/linux/stored_file.h"
#include "platform/linux/web/openssl_handle.h"

namespace tarn {

namespace {

namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;
using Failure = tl::unexpected<std::string>;

constexpr std::size_t maxFileBytes = 64 * 1024; // a P-256 pair takes about 1.5 KiB
constexpr auto backdating = std::chrono::days(1); // for clocks of tablets a little behind ours
constexpr auto lifetime = std::chrono::days(397); // the longest browsers accept of a server certificate
// A pair with less than this left is replaced early. One made on day 0 ends on day 397, so it is
// kept up to day 367 and replaced at the first load after that.
constexpr auto renewalMargin = std::chrono::days(30);
constexpr std::size_t maxCommonName = 64; // characters, by X.520

using KeyHandle = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;
using CertificateHandle = OpenSslHandle<X509, X509_free>;
using BioHandle = OpenSslHandle<BIO, BIO_free_all>;
using NamesHandle = OpenSslHandle<GENERAL_NAMES, GENERAL_NAMES_free>;
using NameHandle = OpenSslHandle<GENERAL_NAME, GENERAL_NAME_free>;
using ExtensionHandle = OpenSslHandle<X509_EXTENSION, X509_EXTENSION_free>;
using NumberHandle = OpenSslHandle<BIGNUM, BN_free>;
using IntegerHandle = OpenSslHandle<ASN1_INTEGER, ASN1_INTEGER_free>;

// Owns both objects. The handles may be null while keptPair or makePair fills them in; a Pair that
// either one returns has both set, and the key matches the certificate.
struct Pair {
    CertificateHandle certificate;
    KeyHandle key;
};

// Failed reads of the files leave errors in this thread's OpenSSL queue, where a later TLS call
// on the thread would take them for its own.
struct ClearsOpenSslErrors {
    // Emptied on entry as well, so that openSslFailure cannot report an error that earlier work on
    // this thread left behind.
    ClearsOpenSslErrors() { ERR_clear_error(); }
    ~ClearsOpenSslErrors() { ERR_clear_error(); }
    ClearsOpenSslErrors(const ClearsOpenSslErrors&) = delete;
    ClearsOpenSslErrors& operator=(const ClearsOpenSslErrors&) = delete;
};

// Call it right after the failing step: it takes the newest entry of the error queue as the
// reason. It only peeks, so the entry stays until ClearsOpenSslErrors drops it. With an empty
// queue, or a code that has no text, the message ends after "failed".
std::string openSslFailure(std::string_view step)
{
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return "cannot make a certificate: " + std::string(step) + " failed" +
           (reason != nullptr ? ": " + std::string(reason) : std::string());
}

// `what` with the reason of the error in errno.
std::string systemFailure(const std::string& what, int error)
{
    return what + ": " + std::system_category().message(error);
}

// The four-iterator std::equal also compares the lengths, so "box" and "box.local" differ. The
// casts are needed because std::tolower is undefined for negative char values.
bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// Letters, digits, '-' and '_' in dot-separated labels: what an IA5String dNSName may hold and
// a browser may match. Anything else (a host name in another script) is left out of the names.
bool isDnsName(std::string_view name)
{
    // A DNS name has at most 253 characters in text form and a label at most 63. "box..local"
    // fails at the second dot and "box." at the end, both because the current label is empty.
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::size_t label = 0;
    for (const char c : name) {
        if (c == '.') {
            if (label == 0) {
                return false;
            }
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
            if (++label > 63) {
                return false;
            }
        } else {
            return false;
        }
    }
    return label != 0;
}

// The UTC day as year-month-day for keptPair's messages; empty when the time cannot be converted.
std::string dayOf(TimePoint when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    char text[32] = "";
    if (::gmtime_r(&seconds, &utc) != nullptr) {
        std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    }
    return text;
}

// ASN1_TIME_to_tm yields UTC fields, so timegm has to turn them back; mktime would shift the
// result by the local time zone. A null or malformed time gives nullopt.
std::optional<TimePoint> timeOf(const ASN1_TIME* time)
{
    std::tm utc{};
    if (time == nullptr || ASN1_TIME_to_tm(time, &utc) != 1) {
        return std::nullopt;
    }
    return std::chrono::system_clock::from_time_t(::timegm(&utc));
}

// The BIO reads `text` in place without copying it, so the text must outlive the BIO. The size
// fits an int because the files are read with a limit of 65536 bytes.
BioHandle memoryOf(std::string_view text)
{
    return BioHandle(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// OpenSSL asks for a passphrase of an encrypted key on the terminal unless told there is none.
int noPassphrase(char*, int, int, void*) { return -1; }

// `write` fills the BIO and must return 1 for success, as the PEM writers do. `method` chooses the
// kind of memory behind it. The text is copied into the string while `bio` still owns the buffer,
// since the pointer from BIO_get_mem_data dies with the BIO.
template <typename Write>
std::optional<std::string> pemOf(const BIO_METHOD* method, Write write)
{
    BioHandle bio(BIO_new(method));
    if (!bio || write(bio.get()) != 1) {
        return std::nullopt;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

// Appends to both lists. A certificate without the extension leaves them as they were: `names` is
// then null and the loop ends at once.
void readAlternativeNames(const X509* certificate, std::vector<std::string>& dnsNames,
                          std::vector<std::string>& addresses)
{
    const NamesHandle names(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) {
            const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName));
            // An ASN.1 string carries its own length, so the text is built from pointer and length
            // and not from a terminator.
            dnsNames.emplace_back(data, static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
        } else if (name->type == GEN_IPADD) {
            const int length = ASN1_STRING_length(name->d.iPAddress);
            char text[INET6_ADDRSTRLEN] = "";
            // Four bytes are an IPv4 address and sixteen an IPv6 one; an entry of another length
            // has no text form and is skipped.
            if ((length == 4 || length == 16) &&
                ::inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(name->d.iPAddress), text,
                            sizeof text) != nullptr) {
                addresses.emplace_back(text);
            }
        }
    }
}

std::string describeFailure(std::string_view file, StoredFileFailure failure)
{
    switch (failure) {
    case StoredFileFailure::missing:
        return "the " + std::string(file) + " file was missing";
    case StoredFileFailure::unreadable:
        return "the " + std::string(file) + " file was too large";
    case StoredFileFailure::refused:
        break;
    }
    return "the " + std::string(file) + " file could not be read";
}

// The pair kept in `folder` when it may be used on, or why not, for the log.
tl::expected<Pair, std::string> keptPair(const fs::path& folder, const HostNames& names, TimePoint now)
{
    // Both files are read before either result is judged, so that a first start with neither file
    // can be told from a folder that has lost one of them.
    const auto certificateText = readStoredFile(folder / certificateFileName, maxFileBytes);
    auto keyText = readStoredFile(folder / privateKeyFileName, maxFileBytes);
    if (!certificateText && !keyText && certificateText.error() == StoredFileFailure::missing &&
        keyText.error() == StoredFileFailure::missing) {
        return Failure("there was none");
    }
    if (!certificateText) {
        return Failure(describeFailure("certificate", certificateText.error()));
    }
    if (!keyText) {
        return Failure(describeFailure("key", keyText.error()));
    }
    Pair pair;
    // The temporary BIO lives to the end of the statement, which is long enough for the parse.
    // With noPassphrase an encrypted key fails to parse instead of prompting, and so leads to a
    // new pair.
    pair.certificate.reset(PEM_read_bio_X509(memoryOf(*certificateText).get(), nullptr, noPassphrase, nullptr));
    pair.key.reset(PEM_read_bio_PrivateKey(memoryOf(*keyText).get(), nullptr, noPassphrase, nullptr));
    // Wiped before the first return that follows, so no later path leaves the key's PEM text in
    // this buffer. A plain memset on memory about to be freed could be optimised away.
    OPENSSL_cleanse(keyText->data(), keyText->size());
    if (!pair.certificate) {
        return Failure("the certificate file held no certificate");
    }
    if (!pair.key) {
        return Failure("the key file held no private key");
    }
    // This also catches an interrupted replacement: storePair writes the key first, so a stopped
    // run can leave a new key beside the old certificate.
    if (X509_check_private_key(pair.certificate.get(), pair.key.get()) != 1) {
        return Failure("the key did not belong to the certificate");
    }
    const auto notBefore = timeOf(X509_get0_notBefore(pair.certificate.get()));
    const auto notAfter = timeOf(X509_get0_notAfter(pair.certificate.get()));
    if (!notBefore || !notAfter) {
        return Failure("the certificate's dates could not be read");
    }
    if (now < *notBefore) {
        return Failure("the certificate was not valid before " + dayOf(*notBefore));
    }
    // An expired certificate would fail the margin test below too; testing it first gives the log
    // the right wording.
    if (*notAfter <= now) {
        return Failure("the certificate expired on " + dayOf(*notAfter));
    }
    if (*notAfter - now < renewalMargin) {
        return Failure("the certificate expires on " + dayOf(*notAfter));
    }
    const std::string local = localName(names);
    std::vector<std::string> dnsNames, addresses;
    readAlternativeNames(pair.certificate.get(), dnsNames, addresses);
    // A local name that isDnsName refuses is never put into a certificate, so demanding it here
    // would reject each kept pair and make a new one at every start.
    if (isDnsName(local) && std::none_of(dnsNames.begin(), dnsNames.end(),
                                         [&](const std::string& name) { return equalIgnoringCase(name, local); })) {
        return Failure("the certificate did not name " + local);
    }
    return pair;
}

// "Tarn Display on box", cut to the 64 characters a common name may have.
std::string commonNameOf(const std::string& hostName)
{
    // The prefix takes 16 bytes, which leaves 48 for the host name. The cut counts bytes, so a
    // name with multi-byte characters may end up with fewer than 64 characters.
    std::string name = "Tarn Display on " + hostName;
    if (name.size() > maxCommonName) {
        std::size_t end = maxCommonName;
        // name[end] is the first byte to be dropped. If a two-byte letter sits at indexes 63 and
        // 64, name[64] is a continuation byte, `end` falls to 63, and the whole letter goes
        // instead of half of it.
        while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            --end; // not inside a UTF-8 sequence
        }
        name.resize(end);
    }
    return name;
}

// Sets subject and issuer alike, as a self-signed certificate needs. The issuer is copied from the
// subject, so it has to be set after the common name is in.
bool setCommonName(X509* certificate, const std::string& hostName)
{
    // Points into the certificate, so entries added to it change the certificate directly and it
    // must not be freed here.
    X509_NAME* subject = X509_get_subject_name(certificate);
    const auto add = [&](const std::string& text) {
        return X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0) == 1;
    };
    // A host name that is not UTF-8 makes no common name; the program's own name then does.
    if (!add(commonNameOf(hostName))) {
        // Drops the error of the refused host name, so that a later failure is not reported with
        // it.
        ERR_clear_error();
        if (!add("Tarn Display")) {
            return false;
        }
    }
    return X509_set_issuer_name(certificate, subject) == 1;
}

// Takes ownership of `value` on every path, so callers must not free it. A null `value` is allowed
// and fails, which lets a caller pass on a failed allocation unchecked. After
// GENERAL_NAME_set0_value the value belongs to `name`, and a failed push frees both through the
// handle.
bool addName(GENERAL_NAMES* names, int type, void* value)
{
    NameHandle name(GENERAL_NAME_new());
    if (!name || value == nullptr) {
        ASN1_STRING_free(static_cast<ASN1_STRING*>(value));
        return false;
    }
    GENERAL_NAME_set0_value(name.get(), type, value);
    if (sk_GENERAL_NAME_push(names, name.get()) == 0) {
        return false;
    }
    name.release(); // the list owns it now
    return true;
}

// Every DNS name (the .local one always) and address of `names`, each once.
bool addAlternativeNames(X509* certificate, const HostNames& names)
{
    const NamesHandle alternatives(sk_GENERAL_NAME_new_null());
    if (!alternatives) {
        return false;
    }
    std::vector<std::string> dnsNames = names.dnsNames;
    // Added even if the caller's list has it already; the loop below drops the repeat. keptPair
    // looks for this name at later starts.
    dnsNames.push_back(localName(names));
    std::vector<std::string> added;
    for (const std::string& name : dnsNames) {
        if (!isDnsName(name) || std::any_of(added.begin(), added.end(), [&](const std::string& other) {
                return equalIgnoringCase(other, name);
            })) {
            continue;
        }
        ASN1_IA5STRING* text = ASN1_IA5STRING_new();
        // On a failed copy the string is freed and set to null, and addName then reports the
        // failure.
        if (text != nullptr && ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) != 1) {
            ASN1_STRING_free(text);
            text = nullptr;
        }
        if (!addName(alternatives.get(), GEN_DNS, text)) {
            return false;
        }
        added.push_back(name);
    }
    for (const std::string& address : names.addresses) {
        if (std::find(added.begin(), added.end(), address) != added.end()) {
            continue;
        }
        // Gives 4 bytes for IPv4 text and 16 for IPv6, the lengths readAlternativeNames accepts
        // when it reads them back.
        ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(address.c_str());
        if (bytes == nullptr) {
            ERR_clear_error(); // not an address: left out
            continue;
        }
        if (!addName(alternatives.get(), GEN_IPADD, bytes)) {
            return false;
        }
        added.push_back(address);
    }
    // With no usable name the certificate simply goes without the extension, which counts as
    // success. The extension is encoded from the list, so `alternatives` still owns and frees its
    // entries.
    return sk_GENERAL_NAME_num(alternatives.get()) == 0 ||
           X509_add1_ext_i2d(certificate, NID_subject_alt_name, alternatives.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// The certificate stands as both issuer and subject in the context. The "hash" form of the subject
// key identifier is computed from the certificate's public key, so X509_set_pubkey must come
// first. X509_add_ext stores a copy, and the handle frees the original.
bool addExtension(X509* certificate, int nid, const char* value)
{
    X509V3_CTX context{};
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    const ExtensionHandle extension(X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool setSerialAndDates(X509* certificate, TimePoint now)
{
    // 128 random bits, the first of them set so that the number is never zero and always as long.
    const NumberHandle serial(BN_new());
    // With its top bit set the number takes 17 bytes in DER, one of them a leading zero that keeps
    // it positive; X.509 serials may take up to 20.
    if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) != 1) {
        return false;
    }
    const IntegerHandle number(BN_to_ASN1_INTEGER(serial.get(), nullptr));
    return number && X509_set_serialNumber(certificate, number.get()) == 1 &&
           ASN1_TIME_set(X509_getm_notBefore(certificate), std::chrono::system_clock::to_time_t(now - backdating)) &&
           ASN1_TIME_set(X509_getm_notAfter(certificate), std::chrono::system_clock::to_time_t(now + lifetime));
}

// The order matters: the public key goes in before the extensions that are derived from it, and
// the signature comes last because it covers all the other fields. A failing step ends the chain,
// and the handles free what was built so far.
tl::expected<Pair, std::string> makePair(const HostNames& names, TimePoint now)
{
    Pair pair;
    pair.key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!pair.key) {
        return Failure(openSslFailure("making the key"));
    }
    pair.certificate.reset(X509_new());
    X509* certificate = pair.certificate.get();
    if (!certificate || X509_set_version(certificate, X509_VERSION_3) != 1 || !setSerialAndDates(certificate, now) ||
        !setCommonName(certificate, names.hostName) || X509_set_pubkey(certificate, pair.key.get()) != 1) {
        return Failure(openSslFailure("filling in the certificate"));
    }
    if (!addAlternativeNames(certificate, names) ||
        !addExtension(certificate, NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(certificate, NID_key_usage, "critical,digitalSignature") ||
        !addExtension(certificate, NID_ext_key_usage, "serverAuth") ||
        !addExtension(certificate, NID_subject_key_identifier, "hash")) {
        return Failure(openSslFailure("adding the extensions"));
    }
    // Returns the size of the signature, so success is a positive number and not 1.
    if (X509_sign(certificate, pair.key.get(), EVP_sha256()) <= 0) {
        return Failure(openSslFailure("signing"));
    }
    return pair;
}

// Serves kept and new pairs alike, so both are described from the certificate itself. Names that
// addAlternativeNames left out therefore do not appear in the result.
tl::expected<ServerCertificate, std::string> serverCertificateOf(const Pair& pair)
{
    auto certificatePem = pemOf(BIO_s_mem(), [&](BIO* bio) { return PEM_write_bio_X509(bio, pair.certificate.get()); });
    // A memory that is wiped when it is freed.
    auto keyPem = pemOf(BIO_s_secmem(), [&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, pair.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    // Sized for the longest digest OpenSSL has; SHA-256 fills 32 bytes, and digestLength limits
    // what is formatted.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!certificatePem || !keyPem || X509_digest(pair.certificate.get(), EVP_sha256(), digest, &digestLength) != 1) {
        return Failure(openSslFailure("writing out the certificate"));
    }
    ServerCertificate result;
    result.certificatePem = std::move(*certificatePem);
    result.privateKeyPem = std::move(*keyPem);
    result.fingerprint = formatFingerprint(std::span<const unsigned char>(digest, digestLength));
    readAlternativeNames(pair.certificate.get(), result.dnsNames, result.addresses);
    // An unreadable date becomes the clock's epoch, which a caller sees as long past.
    result.notAfter = timeOf(X509_get0_notAfter(pair.certificate.get())).value_or(TimePoint());
    return result;
}

// The key first: a certificate whose key did not reach the disk is made again at the next start.
tl::expected<void, std::string> storePair(int folderHandle, const fs::path& folder, const ServerCertificate& pair)
{
    const struct {
        const char* name;
        const std::string& text;
        mode_t mode;
    } files[] = {
        {privateKeyFileName, pair.privateKeyPem, S_IRUSR | S_IWUSR},
        {certificateFileName, pair.certificatePem, S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH},
    };
    // Stops at the first failure, so the certificate is not replaced when its key could not be
    // written.
    for (const auto& file : files) {
        const fs::path path = folder / file.name;
        // Cleared so that the message cannot name an error from an earlier call.
        errno = 0;
        if (!replaceStoredFile(folderHandle, path, file.text, file.mode)) {
            return Failure(systemFailure("cannot write " + path.string(), errno));
        }
    }
    return {};
}

} // namespace

tl::expected<ServerCertificate, std::string> loadOrMakeCertificate(const std::string& folderName,
                                                                   const HostNames& names, TimePoint now)
{
    // Declared first and so destroyed last, after the handles below have freed their objects.
    const ClearsOpenSslErrors clears;
    if (folderName.empty()) {
        return Failure("there is no folder for the certificate");
    }
    const fs::path folder(folderName);
    errno = 0;
    // Held until the function returns, so the lock taken on it spans the check, the making and the
    // writing of the pair.
    const FileHandle folderHandle = openStoreFolder(folder, S_IRWXU);
    if (!folderHandle) {
        return Failure(systemFailure("cannot open the folder " + folder.string(), errno));
    }
    if (!lockExclusively(folderHandle)) {
        return Failure(systemFailure("cannot lock the folder " + folder.string(), errno));
    }
    const auto kept = keptPair(folder, names, now);
    // A failure to write out a kept pair goes to the caller as it is; it does not lead to a new
    // pair.
    if (kept) {
        return serverCertificateOf(*kept);
    }
    const auto made = makePair(names, now);
    if (!made) {
        return Failure(made.error());
    }
    auto result = serverCertificateOf(*made);
    if (!result) {
        return result;
    }
    // A pair that cannot be stored is not handed out either: the next start would make another,
    // and tablets would have to accept a certificate again.
    if (auto stored = storePair(folderHandle.fd(), folder, *result); !stored) {
        return Failure(stored.error());
    }
    Log::write("browser receivers: made a new certificate (" + kept.error() + ")");
    return result;
}

std::string certificateFolder()
{
    const auto file = defaultSecretFilePath();
    return file ? file->parent_path().string() : std::string();
}

// Each byte gives its high and then its low four bits as a digit: 0xAB becomes "AB". The 32 bytes
// of a SHA-256 make 95 characters, 64 digits and 31 colons, within the 96 reserved.
std::string formatFingerprint(std::span<const unsigned char> sha256)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(sha256.size() * 3);
    for (const unsigned char byte : sha256) {
        if (!text.empty()) {
            text += ':';
        }
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

} // namespace tarn
