#pragma once

#include <chrono>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/linux/web/host_names.h"

namespace tarn {

// The browser receivers' server certificate and its private key, as PEM text for the TLS context.
struct ServerCertificate {
    std::string certificatePem;
    std::string privateKeyPem; // never logged or shown
    // SHA-256 of the certificate's DER form, upper-case hex pairs joined by ':', as browsers show it.
    std::string fingerprint;
    // What the certificate covers (its subjectAltName), which may differ from the names it was
    // asked for when it was kept from an earlier run.
    std::vector<std::string> dnsNames;
    std::vector<std::string> addresses;
    std::chrono::system_clock::time_point notAfter;
};

// The file names in the certificate's folder.
inline constexpr const char* certificateFileName = "browser-certificate.pem";
inline constexpr const char* privateKeyFileName = "browser-key.pem";

// The certificate kept in `folder`, or a new one made and kept there.
//
// Users accept a self-signed certificate once per tablet, and every new one makes each tablet warn
// again, so the kept pair is used for as long as it is readable, the key belongs to the
// certificate, it is valid at `now` for 30 days more, and it still names localName(names). A
// change of addresses alone does not replace it: browsers still let the user go on when the
// address is not among its names.
//
// A new certificate: an ECDSA P-256 key, self-signed, "Tarn Display on <host>", valid from a day
// before `now` for 397 days (what browsers accept of a server certificate), covering every name
// and address of `names`. The key file is written with mode 0600 from its creation, the
// certificate with 0644, each under a fresh name and renamed into place; the folder is made with
// mode 0700 when missing, and locked while the files are read and written, so two processes agree
// on one pair. Making one is logged with the reason ("browser receivers: made a new certificate
// (…)"), never with the key.
//
// Fails with a readable reason ("cannot write /path: Permission denied"), never key material.
// Safe on any thread.
tl::expected<ServerCertificate, std::string> loadOrMakeCertificate(const std::string& folder, const HostNames& names,
                                                                   std::chrono::system_clock::time_point now);

// The program's data folder ($XDG_DATA_HOME/TarnDisplay, else ~/.local/share/TarnDisplay), where
// the secret file store keeps its file too; empty when there is none.
std::string certificateFolder();

// "AB:01:…": upper-case hex pairs joined by ':'.
std::string formatFingerprint(std::span<const unsigned char> sha256);

} // namespace tarn
