// The browser receivers' certificate on a real file system: made once, kept across starts, made
// again only when browsers would refuse it, and read back with OpenSSL as a browser would.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/linux/web/certificate.h"
#include "platform/linux/web/openssl_handle.h"
#include "support/log_capture.h"
#include "support/scoped_environment.h"
#include "support/temp_folder.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;
using Days = std::chrono::days;

using Certificate = OpenSslHandle<X509, X509_free>;
using Key = OpenSslHandle<EVP_PKEY, EVP_PKEY_free>;
using Bio = OpenSslHandle<BIO, BIO_free_all>;
using Names = OpenSslHandle<GENERAL_NAMES, GENERAL_NAMES_free>;
using Constraints = OpenSslHandle<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>;
using Number = OpenSslHandle<BIGNUM, BN_free>;
using Context = OpenSslHandle<SSL_CTX, SSL_CTX_free>;
using Connection = OpenSslHandle<SSL, SSL_free>;

const TimePoint now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 12h;

HostNames studio()
{
    return {"studio",
            {"studio", "studio.local", "localhost"},
            {"127.0.0.1", "192.0.2.7", "::1", "2001:db8::7", "fd00::7"}};
}

Certificate certificateOf(const std::string& pem)
{
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

Key keyOf(const std::string& pem)
{
    const Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

std::string pemOf(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr, const char* passphrase = nullptr)
{
    const Bio bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(bio.get(), key, cipher, nullptr, 0, nullptr, const_cast<char*>(passphrase));
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

std::string commonNameOf(X509_NAME* name)
{
    char text[256] = "";
    X509_NAME_get_text_by_NID(name, NID_commonName, text, sizeof text);
    return text;
}

// Seconds from `from` to `to`.
long secondsBetween(const ASN1_TIME* from, const ASN1_TIME* to)
{
    int days = 0, seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, from, to), 1);
    return days * 86400L + seconds;
}

fs::perms permissionsOf(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

std::set<std::string> namesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

const std::set<std::string> pairFiles = {certificateFileName, privateKeyFileName};
const fs::perms privateFile = fs::perms::owner_read | fs::perms::owner_write;

class CertificateTest : public ::testing::Test {
protected:
    ServerCertificate make(const HostNames& names = studio(), TimePoint when = now)
    {
        auto result = loadOrMakeCertificate(folder.string(), names, when);
        EXPECT_TRUE(result) << result.error();
        return result.value_or(ServerCertificate{});
    }

    test::TempFolder temp{"tarn-web-certificate"};
    test::LogCapture log;
    fs::path folder = temp / "data" / "TarnDisplay";
};

TEST_F(CertificateTest, MakesAPrivatePairOnceAndKeepsItOnTheNextStarts)
{
    const ServerCertificate first = make();
    EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(folder / privateKeyFileName), privateFile);
    EXPECT_EQ(permissionsOf(folder / certificateFileName) & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
    EXPECT_EQ(namesIn(folder), pairFiles); // no temporary file left behind
    EXPECT_EQ(test::readFile(folder / privateKeyFileName), first.privateKeyPem);
    EXPECT_EQ(test::readFile(folder / certificateFileName), first.certificatePem);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"browser receivers: made a new certificate (there was none)"});

    log.clear();
    const ServerCertificate second = make();
    EXPECT_EQ(second.fingerprint, first.fingerprint);
    EXPECT_EQ(second.certificatePem, first.certificatePem);
    EXPECT_EQ(second.privateKeyPem, first.privateKeyPem);
    EXPECT_EQ(second.notAfter, first.notAfter);
    EXPECT_TRUE(log.lines().empty()) << log.transcript();

    // The fingerprint is the SHA-256 of the DER form, as a browser's certificate viewer shows it.
    const Certificate certificate = certificateOf(first.certificatePem);
    ASSERT_TRUE(certificate);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(X509_digest(certificate.get(), EVP_sha256(), digest, &length), 1);
    EXPECT_EQ(first.fingerprint, formatFingerprint(std::span<const unsigned char>(digest, length)));
    EXPECT_EQ(first.fingerprint.size(), 32u * 3 - 1);
    EXPECT_TRUE(first.privateKeyPem.starts_with("-----BEGIN PRIVATE KEY-----\n")); // PKCS #8, no passphrase
}

TEST_F(CertificateTest, IsASelfSignedP256ServerCertificateForEveryNameAndAddress)
{
    const ServerCertificate made = make();
    const Certificate certificate = certificateOf(made.certificatePem);
    const Key key = keyOf(made.privateKeyPem);
    ASSERT_TRUE(certificate && key);

    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_EC);
    char curve[64] = "";
    EXPECT_EQ(EVP_PKEY_get_group_name(key.get(), curve, sizeof curve, nullptr), 1);
    EXPECT_STREQ(curve, "prime256v1");
    EXPECT_EQ(X509_get_version(certificate.get()), X509_VERSION_3);
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_ecdsa_with_SHA256);
    EXPECT_EQ(X509_verify(certificate.get(), key.get()), 1);
    EXPECT_EQ(commonNameOf(X509_get_subject_name(certificate.get())), "Tarn Display on studio");
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate.get()), X509_get_issuer_name(certificate.get())), 0);

    Number serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate.get()), nullptr));
    EXPECT_EQ(BN_num_bits(serial.get()), 128);
    const Certificate another = certificateOf(
        loadOrMakeCertificate((temp / "another").string(), studio(), now).value_or(ServerCertificate{}).certificatePem);
    ASSERT_TRUE(another);
    EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(certificate.get()), X509_get0_serialNumber(another.get())), 0);

    const ASN1_TIME* notBefore = X509_get0_notBefore(certificate.get());
    const ASN1_TIME* notAfter = X509_get0_notAfter(certificate.get());
    EXPECT_EQ(ASN1_TIME_cmp_time_t(notBefore, std::chrono::system_clock::to_time_t(now - Days(1))), 0);
    EXPECT_EQ(secondsBetween(notBefore, notAfter), 398 * 86400L);
    EXPECT_EQ(made.notAfter, now + Days(397));

    // Every name and address, in the certificate and in what the call tells.
    const std::vector<std::string> dnsNames = {"studio", "studio.local", "localhost"};
    const std::vector<std::string> addresses = {"127.0.0.1", "192.0.2.7", "::1", "2001:db8::7", "fd00::7"};
    EXPECT_EQ(made.dnsNames, dnsNames);
    EXPECT_EQ(made.addresses, addresses);
    for (const auto& name : dnsNames) {
        EXPECT_EQ(X509_check_host(certificate.get(), name.c_str(), name.size(), 0, nullptr), 1) << name;
    }
    for (const auto& address : addresses) {
        EXPECT_EQ(X509_check_ip_asc(certificate.get(), address.c_str(), 0), 1) << address;
    }
    EXPECT_NE(X509_check_host(certificate.get(), "other.local", 0, 0, nullptr), 1);
    EXPECT_NE(X509_check_ip_asc(certificate.get(), "192.0.2.8", 0), 1);

    // A server's certificate, not an authority; both constraints critical, as browsers want them.
    const std::uint32_t flags = X509_get_extension_flags(certificate.get());
    EXPECT_FALSE(flags & EXFLAG_CA);
    EXPECT_EQ(X509_check_ca(certificate.get()), 0);
    EXPECT_EQ(X509_get_key_usage(certificate.get()), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
    EXPECT_EQ(X509_get_extended_key_usage(certificate.get()), static_cast<std::uint32_t>(XKU_SSL_SERVER));
    EXPECT_NE(X509_get0_subject_key_id(certificate.get()), nullptr);
    for (const int nid : {NID_basic_constraints, NID_key_usage}) {
        const int index = X509_get_ext_by_NID(certificate.get(), nid, -1);
        ASSERT_GE(index, 0) << nid;
        EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(certificate.get(), index)), 1) << nid;
    }
    int critical = -1;
    Constraints constraints(static_cast<BASIC_CONSTRAINTS*>(
        X509_get_ext_d2i(certificate.get(), NID_basic_constraints, &critical, nullptr)));
    ASSERT_TRUE(constraints);
    EXPECT_EQ(constraints->ca, 0);
}

// Runs a TLS handshake through memory between a server with the pair and a client that trusts
// the certificate alone and expects `host` (a name or an address) in it.
bool handshakes(const ServerCertificate& pair, const std::string& host, int version)
{
    const Certificate certificate = certificateOf(pair.certificatePem);
    const Key key = keyOf(pair.privateKeyPem);
    const Context server(SSL_CTX_new(TLS_server_method()));
    const Context client(SSL_CTX_new(TLS_client_method()));
    if (!certificate || !key || !server || !client || SSL_CTX_use_certificate(server.get(), certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(server.get(), key.get()) != 1 || SSL_CTX_check_private_key(server.get()) != 1) {
        ADD_FAILURE() << "the server context refused the pair";
        return false;
    }
    for (SSL_CTX* context : {server.get(), client.get()}) {
        SSL_CTX_set_min_proto_version(context, version);
        SSL_CTX_set_max_proto_version(context, version);
    }
    X509_STORE_add_cert(SSL_CTX_get_cert_store(client.get()), certificate.get());
    SSL_CTX_set_verify(client.get(), SSL_VERIFY_PEER, nullptr);
    const Connection accepting(SSL_new(server.get()));
    const Connection connecting(SSL_new(client.get()));
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connecting.get());
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) {
        ERR_clear_error(); // a name, not an address
        X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size());
    }
    BIO* serverEnd = nullptr;
    BIO* clientEnd = nullptr;
    BIO_new_bio_pair(&serverEnd, 0, &clientEnd, 0);
    SSL_set_bio(accepting.get(), serverEnd, serverEnd);
    SSL_set_bio(connecting.get(), clientEnd, clientEnd);
    SSL_set_accept_state(accepting.get());
    SSL_set_connect_state(connecting.get());
    const auto stuck = [](SSL* ssl, int result) {
        const int error = SSL_get_error(ssl, result);
        return result != 1 && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
    };
    for (int round = 0; round < 10; ++round) {
        const int clientResult = SSL_do_handshake(connecting.get());
        const int serverResult = SSL_do_handshake(accepting.get());
        if (clientResult == 1 && serverResult == 1) {
            return SSL_get_verify_result(connecting.get()) == X509_V_OK;
        }
        if (stuck(connecting.get(), clientResult) || stuck(accepting.get(), serverResult)) {
            ERR_clear_error();
            return false;
        }
    }
    return false;
}

TEST_F(CertificateTest, ATlsServerUsesThePairAndAClientTrustingItAcceptsItsNames)
{
    // A handshake checks the dates against the real clock.
    const ServerCertificate made = make(studio(), std::chrono::system_clock::now());
    const struct {
        const char* host;
        bool accepted;
    } cases[] = {
        {"studio.local", true}, {"localhost", true},    {"192.0.2.7", true},
        {"fd00::7", true},      {"other.local", false}, {"198.51.100.1", false},
    };
    for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        for (const auto& item : cases) {
            EXPECT_EQ(handshakes(made, item.host, version), item.accepted) << item.host << " " << version;
        }
    }
}

TEST_F(CertificateTest, KeepsTheCertificateUntilItsNameOrDatesNoLongerServe)
{
    HostNames movedAddresses = studio();
    movedAddresses.addresses = {"127.0.0.1", "198.51.100.3", "::1"};
    HostNames upperCase = studio();
    upperCase.hostName = "STUDIO";
    HostNames renamed{"atelier", {"atelier", "atelier.local", "localhost"}, {"127.0.0.1", "::1"}};
    const struct {
        const char* name;
        HostNames names;
        TimePoint when;
        const char* reason; // nullptr: kept
    } cases[] = {
        {"a later start", studio(), now + Days(300), nullptr},
        {"other addresses", movedAddresses, now, nullptr},
        {"the host name in capitals", upperCase, now, nullptr},
        {"another host name", renamed, now, "the certificate did not name atelier.local"},
        {"29 days left", studio(), now + Days(368), "the certificate expires on 2027-04-02"},
        {"expired", studio(), now + Days(400), "the certificate expired on 2027-04-02"},
        {"the clock put back", studio(), now - Days(2), "the certificate was not valid before 2026-02-28"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(folder);
        const ServerCertificate first = make();
        log.clear();

        const ServerCertificate second = make(item.names, item.when);
        if (item.reason == nullptr) {
            EXPECT_EQ(second.fingerprint, first.fingerprint);
            EXPECT_EQ(second.addresses, first.addresses); // what the certificate covers, not the new ones
            EXPECT_TRUE(log.lines().empty()) << log.transcript();
            continue;
        }
        EXPECT_NE(second.fingerprint, first.fingerprint);
        EXPECT_EQ(second.addresses, item.names.addresses);
        EXPECT_EQ(second.notAfter, item.when + Days(397));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"browser receivers: made a new certificate (" +
                                                        std::string(item.reason) + ")"});
        EXPECT_EQ(make(item.names, item.when).fingerprint, second.fingerprint); // and the new one is kept
    }
}

TEST_F(CertificateTest, ReplacesFilesItCannotUse)
{
    // The first pair's key, foreign to every pair made after it, and its certificate outside the folder.
    const fs::path elsewhere = temp / "elsewhere";
    const std::string foreignKey = make().privateKeyPem;
    const std::string keptCertificate = test::readFile(folder / certificateFileName);
    fs::create_directories(elsewhere);
    test::writeFile(elsewhere / certificateFileName, keptCertificate);
    const Key foreign = keyOf(foreignKey);
    const std::string encryptedKey = pemOf(foreign.get(), EVP_aes_128_cbc(), "passphrase");

    const fs::path certificate = folder / certificateFileName;
    const fs::path key = folder / privateKeyFileName;
    const struct {
        const char* name;
        std::function<void()> spoil;
        const char* reason;
    } cases[] = {
        {"a certificate file of text", [&] { test::writeFile(certificate, "not a certificate\n"); },
         "the certificate file held no certificate"},
        {"an empty key file", [&] { test::writeFile(key, ""); }, "the key file held no private key"},
        {"an encrypted key", [&] { test::writeFile(key, encryptedKey); }, "the key file held no private key"},
        {"a key of another pair", [&] { test::writeFile(key, foreignKey); },
         "the key did not belong to the certificate"},
        {"a missing certificate", [&] { fs::remove(certificate); }, "the certificate file was missing"},
        {"a huge key file", [&] { test::writeFile(key, std::string(65 * 1024, 'A')); }, "the key file was too large"},
        {"a link in the certificate's place",
         [&] {
             fs::remove(certificate);
             fs::create_symlink(elsewhere / certificateFileName, certificate);
         },
         "the certificate file could not be read"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        fs::remove_all(folder);
        const ServerCertificate first = make();
        item.spoil();
        log.clear();

        const ServerCertificate second = make();
        EXPECT_NE(second.fingerprint, first.fingerprint);
        EXPECT_EQ(log.lines(), std::vector<std::string>{"browser receivers: made a new certificate (" +
                                                        std::string(item.reason) + ")"});
        EXPECT_EQ(namesIn(folder), pairFiles);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(certificate)));
        EXPECT_EQ(permissionsOf(key), privateFile);
        EXPECT_EQ(make().fingerprint, second.fingerprint);
        EXPECT_EQ(test::readFile(elsewhere / certificateFileName), keptCertificate); // a link's target is untouched
    }
}

TEST_F(CertificateTest, FailsWithAReasonWhenTheFilesCannotBeWritten)
{
    const fs::path file = temp / "file";
    test::writeFile(file, "");
    const fs::path withDirectoryForKey = temp / "directory-for-key";
    fs::create_directories(withDirectoryForKey / privateKeyFileName);
    const fs::path readOnly = temp / "read-only";
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    const struct {
        const char* name;
        fs::path folder;
        std::string error;
    } cases[] = {
        {"no folder", "", "there is no folder for the certificate"},
        {"a file in a folder's place", file / "TarnDisplay",
         "cannot open the folder " + (file / "TarnDisplay").string() + ": Not a directory"},
        {"a folder in the key's place", withDirectoryForKey,
         "cannot write " + (withDirectoryForKey / privateKeyFileName).string() + ": Is a directory"},
        {"a read-only folder", readOnly,
         "cannot write " + (readOnly / privateKeyFileName).string() + ": Permission denied"},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        if (item.folder == readOnly && ::geteuid() == 0) {
            continue; // permissions do not hold the superuser back
        }
        const auto result = loadOrMakeCertificate(item.folder.string(), studio(), now);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), item.error);
        if (fs::is_directory(item.folder)) {
            EXPECT_EQ(namesIn(item.folder).count(certificateFileName), 0u);
            EXPECT_LE(namesIn(item.folder).size(), 1u); // no temporary file left behind
        }
    }
    EXPECT_TRUE(log.lines().empty()) << log.transcript();
}

TEST(CertificateFolderTest, IsTheProgramsDataFolder)
{
    const struct {
        std::optional<std::string> dataHome, home;
        std::string folder;
    } cases[] = {
        {"/srv/data", "/home/anna", "/srv/data/TarnDisplay"},
        {std::nullopt, "/home/anna", "/home/anna/.local/share/TarnDisplay"},
        {"relative/data", "/home/anna", "/home/anna/.local/share/TarnDisplay"},
        {std::nullopt, std::nullopt, ""},
    };
    for (const auto& item : cases) {
        const test::ScopedEnvironment dataHome("XDG_DATA_HOME", item.dataHome);
        const test::ScopedEnvironment home("HOME", item.home);
        EXPECT_EQ(certificateFolder(), item.folder) << item.dataHome.value_or("(unset)");
    }
}

TEST(FingerprintTest, IsUpperCaseHexPairsJoinedByColons)
{
    const unsigned char bytes[] = {0x00, 0xAB, 0x0F, 0xF0};
    EXPECT_EQ(formatFingerprint(bytes), "00:AB:0F:F0");
    EXPECT_EQ(formatFingerprint({}), "");
}

} // namespace
} // namespace tarn
