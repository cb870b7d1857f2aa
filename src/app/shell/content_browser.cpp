// The window's content: the browser receivers — the switch, the address with its QR code, the
// certificate's fingerprint and a new pairing link.
#include <algorithm>
#include <cmath>
#include <string_view>

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPixmap>

#include "app/l10n/l10n.h"
#include "app/shell/content_view.h"
#include "app/shell/qr_code.h"

namespace tarn::app {

namespace {

// The QR code's side in the window, in device-independent pixels: large enough for a tablet's
// camera at arm's length, small enough to leave the address beside the window's other rows.
constexpr int codeSide = 168;

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// The host of "https://HOST:PORT/…": a name, an IPv4 address, or an IPv6 address in brackets.
std::string_view hostOf(std::string_view url)
{
    const auto start = url.find("://");
    if (start == std::string_view::npos) {
        return {};
    }
    url.remove_prefix(start + 3);
    if (url.starts_with('[')) {
        return url.substr(0, url.find(']') + 1);
    }
    return url.substr(0, url.find_first_of(":/#"));
}

bool isIPv4(std::string_view host)
{
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The pairing link the QR code holds: the first IPv4 form when there is one, else the first link
// (the .local name). Android resolves .local names only in its recent versions, while an address
// on the network works from every tablet's browser; the .local form, which survives a new address
// from the router, is the one shown as text for pages that paired before.
const std::string& codeLink(const BrowserAddress& address)
{
    for (const auto& link : address.pairingUrls) {
        if (isIPv4(hostOf(link))) {
            return link;
        }
    }
    return address.pairingUrls.front();
}

// The fingerprint in two lines of sixteen pairs, so that a narrow window does not cut it off.
QString fingerprintLines(const std::string& fingerprint)
{
    const auto middle = fingerprint.size() / 2;
    const auto colon = fingerprint.find(':', middle > 0 ? middle - 1 : 0);
    if (colon == std::string::npos || colon + 1 >= fingerprint.size()) {
        return fromUtf8(fingerprint);
    }
    return fromUtf8(fingerprint.substr(0, colon + 1)) + '\n' + fromUtf8(fingerprint.substr(colon + 1));
}

QLabel* selectableCaption(QWidget* parent, const char* name)
{
    auto* label = makeCaption(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

QGroupBox* ContentView::buildBrowser()
{
    auto* box = new QGroupBox(this);
    box->setObjectName("browser-receivers");
    auto* layout = new QVBoxLayout(box);
    browserToggle = new QCheckBox(box);
    browserToggle->setObjectName("browser-toggle");
    browserError = makeCaption(box);
    browserError->setObjectName("browser-error");
    layout->addWidget(browserToggle);
    layout->addWidget(browserError);

    browserDetails = new QWidget(box);
    browserDetails->setObjectName("browser-details");
    auto* details = new QVBoxLayout(browserDetails);
    details->setContentsMargins(0, 4, 0, 0);
    details->setSpacing(6);
    auto* codeRow = new QHBoxLayout();
    codeRow->setSpacing(12);
    browserCode = new QLabel(browserDetails);
    browserCode->setObjectName("browser-code");
    auto* hint = makeCaption(browserDetails);
    codeRow->addWidget(browserCode, 0, Qt::AlignTop);
    codeRow->addWidget(hint, 1, Qt::AlignVCenter);
    details->addLayout(codeRow);
    browserUrl = new QLabel(browserDetails);
    browserUrl->setObjectName("browser-url");
    browserUrl->setTextInteractionFlags(Qt::TextSelectableByMouse);
    browserOtherUrls = selectableCaption(browserDetails, "browser-other-urls");
    browserFingerprint = selectableCaption(browserDetails, "browser-fingerprint");
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospaced.setPointSizeF(browserFingerprint->font().pointSizeF());
    browserFingerprint->setFont(monospaced);
    details->addWidget(browserUrl);
    details->addWidget(browserOtherUrls);
    details->addWidget(browserFingerprint);
    auto* linkRow = new QHBoxLayout();
    auto* newLink = new QPushButton(browserDetails);
    newLink->setObjectName("browser-new-link");
    auto* newLinkHelp = makeCaption(browserDetails);
    linkRow->addWidget(newLink, 0, Qt::AlignTop);
    linkRow->addWidget(newLinkHelp, 1);
    details->addLayout(linkRow);
    layout->addWidget(browserDetails);

    connect(browserToggle, &QCheckBox::clicked, this, [this](bool on) {
        model.controller().setBrowserReceiversEnabled(on);
        // The section shows what the controller made of it, whatever the click did.
        renderBrowser();
    });
    connect(newLink, &QPushButton::clicked, this, [this] { model.controller().newBrowserToken(); });
    fixedTexts.push_back([=, this] {
        box->setTitle(L10n::text("浏览器接收端"));
        browserToggle->setText(L10n::text("允许同一网络的浏览器作为屏幕"));
        hint->setText(L10n::text("用平板的相机扫描二维码，打开网页，并接受一次证书。"));
        browserCode->setAccessibleName(L10n::text("配对二维码"));
        newLink->setText(L10n::text("新链接"));
        newLinkHelp->setText(L10n::text("换成新的二维码；使用旧链接的页面将被拒绝，需要重新扫描。"));
    });
    return box;
}

void ContentView::renderBrowser()
{
    const auto& controller = model.controller();
    const bool on = controller.browserReceiversEnabled();
    browserToggle->setChecked(on);
    const auto& error = controller.browserError();
    if (error) {
        browserError->setText(L10n::format("browser.failed", fromUtf8(*error)));
    }
    browserError->setVisible(on && error.has_value());

    const auto& address = controller.browserAddress();
    const bool reachable = on && address && !address->urls.empty() && !address->pairingUrls.empty();
    browserDetails->setVisible(reachable);
    if (!reachable) {
        // The old code's token goes with it.
        browserCodeLink.clear();
        browserCode->clear();
        return;
    }
    browserUrl->setText(fromUtf8(address->urls.front()));
    QStringList others;
    for (std::size_t i = 1; i < address->urls.size(); ++i) {
        others << fromUtf8(address->urls[i]);
    }
    browserOtherUrls->setText(others.join('\n'));
    browserOtherUrls->setVisible(!others.isEmpty());
    browserFingerprint->setText(L10n::format("browser.fingerprint", fingerprintLines(address->fingerprint)));
    showBrowserCode(codeLink(*address));
}

void ContentView::showBrowserCode(const std::string& link)
{
    const qreal ratio = browserCode->devicePixelRatioF();
    if (link == browserCodeLink && ratio == browserCodeRatio) {
        return;
    }
    browserCodeLink = link;
    browserCodeRatio = ratio;
    // Drawn at a whole number of device pixels per module, so that no module is smoothed.
    auto image = qrCodeImage(link, 1);
    if (image) {
        const int modulePixels = std::max(1, static_cast<int>(std::floor(codeSide * ratio / image->width())));
        if (modulePixels > 1) {
            image = qrCodeImage(link, modulePixels);
        }
    }
    if (!image) {
        // Never for a link of the server's making; without a code no page can pair, so none shows.
        browserCode->clear();
        browserCode->setVisible(false);
        return;
    }
    QPixmap picture = QPixmap::fromImage(*image);
    picture.setDevicePixelRatio(ratio);
    browserCode->setPixmap(picture);
    browserCode->setFixedSize(picture.deviceIndependentSize().toSize());
    browserCode->setVisible(true);
}

} // namespace tarn::app
