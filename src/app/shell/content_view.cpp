// The window's content: layout, rendering of the device list and the footer.
#include "app/shell/content_view.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include "app/l10n/brand.h"
#include "app/l10n/l10n.h"
#include "app/l10n/language_picker.h"
#include "app/l10n/language_settings.h"
#include "app/shell/device_rows.h"
#include "app/shell/display_status.h"
#include "app/shell/pairing_dialog.h"
#include "diagnostics/log.h"

namespace tarn::app {

namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// The widgets are all built before anything is connected and before the first render, because the
// render methods use the label, button and dialog pointers without a null check. A new widget that
// a render method touches has to be created above the render() call at the end.
ContentView::ContentView(ShellModel& model, Options options, QWidget* parent)
    : QWidget(parent), model(model), options(options), permissionMonitor(model.makePermissionMonitor())
{
    setObjectName("content-view");
    setMinimumSize(480, 580);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form follows the viewport's width, which is what makes it workable to switch the
    // horizontal scroll bar off: text wraps and the form scrolls vertically only.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(buildForm());
    // The stretch of 1 gives the scroll area the spare height, so header and footer stay in place
    // while the form scrolls between them.
    layout->addWidget(scroll, 1);
    layout->addWidget(divider(this));
    layout->addWidget(buildFooter());
    pairing = new PairingDialog(model.controller(), this);

    connect(&model, &ShellModel::changed, this, &ContentView::scheduleRender);
    connect(&model.language(), &LanguageSettings::selectionChanged, this, &ContentView::scheduleRender);
    // A change made in the desktop's autostart settings shows when the program comes back to the front.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            this->model.loginLaunch().refreshStatus();
        }
    });
    // A plain callback, not a Qt connection: it isn't dropped when this view is destroyed, so the
    // destructor has to clear it.
    permissionMonitor->onChange = [this] { scheduleRender(); };
    // Called directly and not scheduled, so the view has its texts and rows before it can first be
    // shown.
    render();
}

ContentView::~ContentView()
{
    // The monitor is held by shared_ptr and may outlive the view; a callback left in place would
    // then call into a destroyed object.
    permissionMonitor->onChange = nullptr;
}

void ContentView::scheduleRender()
{
    // exchange returns the old value, so only the first call since the last render starts a timer.
    // Three changes in one turn give false, true, true: one timer and one render.
    if (!std::exchange(renderPending, true)) {
        // A zero timer fires once control is back in the event loop, after the code that reported
        // the change has returned. With `this` as its context it is dropped if the view goes
        // first.
        QTimer::singleShot(0, this, [this] { render(); });
    }
}

void ContentView::render()
{
    // Cleared before the work, so a change reported while rendering schedules another pass and
    // isn't lost.
    renderPending = false;
    for (const auto& apply : fixedTexts) {
        apply();
    }
    renderHeader();
    renderDevices();
    renderBrowser();
    renderDisplay();
    renderLogin();
    renderPermissions();
    renderFooter();
    renderPairing();
}

QWidget* ContentView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* icon = new QLabel(header);
    icon->setPixmap(QApplication::windowIcon().pixmap(44, 44));
    // The fixed size keeps the header's layout the same even if the application has no window icon
    // and the pixmap is empty.
    icon->setFixedSize(44, 44);
    layout->addWidget(icon);
    auto* column = new QVBoxLayout();
    column->setSpacing(2);
    brand = new QLabel(header);
    brand->setObjectName("brand");
    setFontScale(*brand, 1.3, true);
    tagline = makeCaption(header);
    tagline->setWordWrap(false);
    column->addWidget(brand);
    column->addWidget(tagline);
    layout->addLayout(column);
    layout->addStretch();
    stopAllButton = new QPushButton(header);
    stopAllButton->setObjectName("stop-all");
    stopAllButton->setMinimumHeight(32);
    connect(stopAllButton, &QPushButton::clicked, this, [this] { this->model.controller().stopAllSessions(); });
    layout->addWidget(stopAllButton);
    return header;
}

void ContentView::renderHeader()
{
    brand->setText(Brand::name());
    tagline->setText(L10n::text("让 iPhone 和 iPad 成为 Mac 的屏幕"));
    stopAllButton->setText(L10n::text("全部断开"));
    stopAllButton->setVisible(!model.controller().sessions().empty());
}

QWidget* ContentView::buildForm()
{
    auto* form = new QWidget(this);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    languagePicker = new LanguagePicker(model.language(), form);
    layout->addWidget(languagePicker);
    layout->addWidget(buildGuide());
    layout->addWidget(buildDevices());
    layout->addWidget(buildBrowser());
    layout->addWidget(buildDisplay());
    layout->addWidget(buildLogin());
    layout->addWidget(buildPermissions());
    layout->addStretch();
    return form;
}

QGroupBox* ContentView::buildDevices()
{
    devicesBox = new QGroupBox(this);
    devicesBox->setObjectName("devices");
    auto* layout = new QVBoxLayout(devicesBox);
    wirelessStatus = makeCaption(devicesBox);
    wirelessStatus->setObjectName("wireless-status");
    noDevices = makeCaption(devicesBox);
    noDevices->setObjectName("no-devices");
    pairingMenuButton = new QToolButton(devicesBox);
    pairingMenuButton->setObjectName("pairing-menu");
    pairingMenuButton->setPopupMode(QToolButton::InstantPopup);
    // setMenu doesn't take ownership, so the menu is made a child of the button and goes with it.
    // It starts empty; renderDevices fills it.
    pairingMenuButton->setMenu(new QMenu(pairingMenuButton));
    // Holds only the device rows, apart from the box's other widgets, so renderDeviceRows can
    // append to it without minding what stands above.
    rowsLayout = new QVBoxLayout();
    rowsLayout->setSpacing(6);
    layout->addWidget(wirelessStatus);
    layout->addWidget(noDevices);
    layout->addWidget(pairingMenuButton, 0, Qt::AlignLeft);
    layout->addLayout(rowsLayout);
    return devicesBox;
}

void ContentView::renderDevices()
{
    auto& controller = model.controller();
    devicesBox->setTitle(L10n::text("已连接的苹果设备"));
    wirelessStatus->setText(L10n::text(controller.wirelessStatus()));
    noDevices->setText(L10n::text("尚未发现设备。请在设备上打开 Tarn Display，接上数据线或连接同一 Wi-Fi。"));
    const auto entries = controller.devices();
    noDevices->setVisible(entries.empty());

    pairingMenuButton->setText(L10n::text("配对／更新配对码"));
    pairingMenuButton->setVisible(!controller.discovered().empty());
    // Made again only when the names change, so an open menu is left alone. An item looks its
    // receiver up when chosen: one that left and came back under the same name (with a new
    // install ID) is paired as it is now.
    QStringList names;
    for (const auto& name : controller.discoveredNames()) {
        names << fromUtf8(name);
    }
    // The comparison covers order as well as content: the same names in another order also rebuild
    // the menu. When they are equal, the actions and any open menu stay as they are.
    if (names != pairingMenuNames) {
        pairingMenuNames = names;
        auto* menu = pairingMenuButton->menu();
        menu->clear();
        for (const auto& name : controller.discoveredNames()) {
            // `name` is captured by copy, since the list it comes from is gone by the time an item
            // is chosen.
            menu->addAction(fromUtf8(name), this, [this, name] {
                auto& current = this->model.controller();
                // A receiver that has left by then gives no result, and the choice does nothing.
                if (auto result = current.discoveredService(name)) {
                    current.openPairing(ConnectionTarget::wifi(std::move(*result)));
                }
            });
        }
    }
    renderDeviceRows();
}

// Works in three steps: compute a key for each entry, rebuild the rows if the keys differ from
// those on screen, then fill every row with current values. Row i belongs to entry i throughout,
// so `keys`, `rows` and `entries` must keep the same order.
void ContentView::renderDeviceRows()
{
    auto& controller = model.controller();
    const auto entries = controller.devices();
    std::vector<std::string> keys;
    for (const auto& entry : entries) {
        // The suffix makes a session's start or end count as a change of shape. A device with id
        // "a" goes from "a/idle" to "a/session", which replaces its row with one of the other
        // type.
        keys.push_back(entry.id + (controller.sessionForEntry(entry) ? "/session" : "/idle"));
    }
    // Rows are made again only when the list's shape changes, so a click is never lost to a
    // rate update.
    bool sameShape = keys.size() == rows.size();
    // With different sizes the loop never starts, so rows[i] is read only when both lists have the
    // same length.
    for (std::size_t i = 0; sameShape && i < keys.size(); ++i) {
        sameShape = keys[i] == rows[i].key;
    }
    if (!sameShape) {
        // Never from a row's own handler: renders run as turns of their own.
        for (auto& slot : rows) {
            // Deleting a widget also takes it out of its parent and its layout, so rowsLayout
            // needs no clean-up of its own.
            delete slot.row;
        }
        rows.clear();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            QWidget* row = controller.sessionForEntry(entries[i])
                               ? static_cast<QWidget*>(new SessionRow(controller, devicesBox))
                               : static_cast<QWidget*>(new IdleDeviceRow(controller, devicesBox));
            rowsLayout->addWidget(row);
            rows.push_back({keys[i], row});
        }
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The casts are unchecked and rely on the key: a "/session" row was made as a SessionRow,
        // an "/idle" one as an IdleDeviceRow. This test must therefore stay the same as the one
        // that builds the keys.
        if (auto session = controller.sessionForEntry(entries[i])) {
            static_cast<SessionRow*>(rows[i].row)->show(entryTitle(entries[i]), session);
        } else {
            static_cast<IdleDeviceRow*>(rows[i].row)->show(entries[i]);
        }
    }
}

QWidget* ContentView::buildFooter()
{
    auto* footer = new QWidget(this);
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(8);
    footerDot = new StatusDot(footer);
    footerDot->setObjectName("footer-dot");
    footerText = new QLabel(footer);
    footerText->setObjectName("footer-text");
    auto* logButton = new QPushButton(footer);
    logButton->setObjectName("reveal-log");
    auto* quitButton = new QPushButton(footer);
    quitButton->setObjectName("quit");
    layout->addWidget(footerDot);
    layout->addWidget(footerText, 1);
    layout->addWidget(logButton);
    layout->addWidget(quitButton);
    connect(logButton, &QPushButton::clicked, this, [this] {
        // The answer may come after this view is gone; the QPointer is null by then and the
        // message is skipped.
        this->model.revealLog([view = QPointer<ContentView>(this)](bool shown) {
            if (!shown && view) {
                view->sayLogCannotBeShown();
            }
        });
    });
    connect(quitButton, &QPushButton::clicked, this, [this] { this->model.quit(); });
    // Run by each render(), so the texts follow the language. The captured buttons are children of
    // the footer and live as long as the view that holds this list.
    fixedTexts.push_back([logButton, quitButton] {
        logButton->setText(L10n::text("诊断日志"));
        logButton->setToolTip(L10n::text("在访达显示本地诊断日志"));
        quitButton->setText(L10n::text("退出"));
    });
    return footer;
}

void ContentView::sayLogCannotBeShown()
{
    const QString file = QString::fromStdString((Log::directory() / (std::string(Log::baseName) + ".log")).string());
    auto* box = new QMessageBox(QMessageBox::Information, window()->windowTitle(), L10n::format("log.noOpener", file),
                                QMessageBox::Ok, this);
    // open() returns at once, so the box can't be a local variable; it deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("log-unavailable");
    // Lets the user select the file's path and copy it.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    box->open();
}

void ContentView::renderFooter()
{
    const auto count = model.controller().sessions().size();
    footerDot->setColor(count > 0 ? dotColor(DisplayStatus::Dot::green) : secondaryColor(*this, 0.5));
    footerText->setText(count > 0 ? L10n::format("connection.deviceCount", static_cast<int>(count))
                                  : L10n::text("等待连接"));
}

// Brings the prompt in line with the controller's pairing target, acting only when the two
// disagree: a target with no visible prompt opens it, a visible prompt with no target hides it. In
// the other two cases only its contents are refreshed.
void ContentView::renderPairing()
{
    // Each ContentView has a PairingDialog of its own; without this check every view would open
    // one for the same target.
    if (!options.presentsPairing) {
        return;
    }
    // Before open(), so the prompt appears with the current texts.
    pairing->render();
    const bool open = model.controller().pairingTarget().has_value();
    if (open && !pairing->isVisible()) {
        // The main window may have been hidden by closing it, so it is shown and raised before a
        // dialog that belongs to it opens.
        window()->show();
        window()->raise();
        pairing->open();
    } else if (!open && pairing->isVisible()) {
        // hide() doesn't pass through PairingDialog::reject(), so this isn't handled as the user
        // dismissing the prompt.
        pairing->hide();
    }
}

} // namespace tarn::app
