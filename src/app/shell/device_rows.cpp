/*
 * Builds the two kinds of row in the device list and turns transports, names and rates into the
 * text they show. A row's constructor creates its widgets and connects its buttons once; show()
 * then fills in the state and may be called again at every render. The button handlers read what
 * the last show() stored, so a click acts on the device currently displayed. An idle row keeps its
 * own copy of the entry, while a session row holds only a weak reference and has to check that the
 * session still exists. Texts are looked up again in each show(), which is how the rows follow a
 * change of language.
 */
#include "app/shell/device_rows.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QIcon>
#include <QVBoxLayout>

#include "app/l10n/l10n.h"
#include "app/shell/display_status.h"
#include "controller/sender_controller.h"

namespace tarn::app {

namespace {

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// The dot, a column of title and subtitle, then whatever the row adds on the right.
QHBoxLayout* rowLayout(QWidget* row, StatusDot* dot, QLabel* title, QLabel* subtitle)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(8);
    auto* dotColumn = new QVBoxLayout();
    // The top margin lowers the dot towards the middle of the title's line, and the stretch below
    // keeps it there when the subtitle wraps.
    dotColumn->setContentsMargins(0, 5, 0, 0);
    dotColumn->addWidget(dot);
    dotColumn->addStretch();
    layout->addLayout(dotColumn);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(title);
    texts->addWidget(subtitle);
    // The text column takes the spare width, so whatever the caller adds next ends up at the right
    // edge.
    layout->addLayout(texts, 1);
    return layout;
}

QPushButton* smallButton(QWidget* parent, const char* name)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    setFontScale(*button, 0.9);
    return button;
}

// What the controller calls a browser page, as a transport and as the name of a page whose
// browser named no device.
constexpr std::string_view browserLabel = "Browser";

} // namespace

QString transportText(std::string_view label)
{
    // Only the exact label is translated; others, such as "USB · WiFi", pass through unchanged.
    if (label == browserLabel) {
        return L10n::text("Browser");
    }
    // The size is passed along because a string_view need not end in a NUL.
    return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

QString entryTitle(const DeviceEntry& entry)
{
    // Both conditions count: a device that merely calls itself "Browser" has no browser target and
    // keeps its name as it is.
    if (entry.browserTarget && entry.name == browserLabel) {
        return L10n::text("Browser");
    }
    return fromUtf8(entry.name);
}

QString rateText(double mbps)
{
    // Only zero and below give an empty text. 12.34 becomes "12.3 Mbit/s", and 0.04 still shows as
    // "0.0 Mbit/s".
    if (mbps <= 0) {
        return {};
    }
    return QString::asprintf("%.1f", mbps) + " Mbit/s";
}

IdleDeviceRow::IdleDeviceRow(SenderController& controller, QWidget* parent)
    : QWidget(parent), controller(controller), dot(new StatusDot(this)), title(new QLabel(this)),
      subtitle(makeCaption(this)), connectButton(smallButton(this, "connect"))
{
    auto* layout = rowLayout(this, dot, title, subtitle);
    layout->addWidget(connectButton, 0, Qt::AlignTop);
    connect(connectButton, &QPushButton::clicked, this, [this] {
        // The target is worked out at the click from the stored entry; without one, nothing is
        // started.
        if (auto target = entry.preferredTarget()) {
            this->controller.startSession(*target, true, false);
        }
    });
}

void IdleDeviceRow::show(const DeviceEntry& shown)
{
    // Stored first, since the lines below and the click handler read the member and not the
    // argument.
    entry = shown;
    setObjectName(fromUtf8("device-row:" + entry.id));
    dot->setColor(secondaryColor(*this, 0.5));
    title->setText(entryTitle(entry));
    subtitle->setText(transportText(entry.transportSummary()));
    connectButton->setText(L10n::text("连接"));
    connectButton->setVisible(entry.preferredTarget().has_value());
}

SessionRow::SessionRow(SenderController& controller, QWidget* parent)
    : QWidget(parent), controller(controller), dot(new StatusDot(this)), title(new QLabel(this)),
      subtitle(makeCaption(this)), rate(makeCaption(this)), reconnectButton(new QToolButton(this)),
      stopButton(smallButton(this, "disconnect"))
{
    // Room for two lines of text and 2 pixels more: a line spacing of 15 gives 32. A long status
    // can't stretch the row further.
    subtitle->setMaximumHeight(subtitle->fontMetrics().lineSpacing() * 2 + 2);
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width font brings its own size; this puts it back to the caption's.
    // Digits of equal width keep the rate from jittering as it changes.
    monospaced.setPointSizeF(rate->font().pointSizeF());
    rate->setFont(monospaced);
    rate->setWordWrap(false);
    rate->setObjectName("rate");
    reconnectButton->setObjectName("reconnect");
    reconnectButton->setIcon(QIcon::fromTheme("view-refresh"));
    // An icon theme without "view-refresh" gives a null icon, and the button would be blank
    // without this character.
    if (reconnectButton->icon().isNull()) {
        reconnectButton->setText(QString::fromUtf8("\u21BB"));
    }
    auto* layout = rowLayout(this, dot, title, subtitle);
    layout->addWidget(rate, 0, Qt::AlignTop);
    layout->addWidget(reconnectButton, 0, Qt::AlignTop);
    layout->addWidget(stopButton, 0, Qt::AlignTop);
    connect(reconnectButton, &QToolButton::clicked, this, [this] {
        // The session may have ended since the last show(), or may have no sender; either way the
        // click does nothing.
        if (auto shown = session.lock(); shown && shown->sender) {
            shown->sender->reconnectNow();
        }
    });
    connect(stopButton, &QPushButton::clicked, this, [this] {
        if (auto shown = session.lock()) {
            this->controller.stopSession(shown);
        }
    });
}

void SessionRow::show(const QString& shownTitle, const std::shared_ptr<DeviceSession>& shown)
{
    // Kept as a weak reference, so a row on screen doesn't keep an ended session alive. `shown`
    // itself must not be null, as it is dereferenced right below.
    session = shown;
    setObjectName(fromUtf8("session-row:" + shown->id));
    dot->setColor(dotColor(DisplayStatus::dot(shown->status)));
    title->setText(shownTitle);
    subtitle->setText(transportText(shown->transportLabel()) + " \u00B7 " + DisplayStatus::text(shown->status));
    rate->setText(rateText(shown->mbps));
    rate->setVisible(shown->mbps > 0);
    const QString reconnectText = L10n::text("重新连接此设备");
    reconnectButton->setToolTip(reconnectText);
    // The button shows just an icon or a symbol, so a screen reader needs the name in words.
    reconnectButton->setAccessibleName(reconnectText);
    stopButton->setText(L10n::text("断开"));
}

} // namespace tarn::app
