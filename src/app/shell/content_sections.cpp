// The window's content: the guide, the display choices, launch at login and the permissions.
#include <QHBoxLayout>
#include <QMessageBox>

#include "app/l10n/l10n.h"
#include "app/shell/content_view.h"
#include "app/shell/display_status.h"

namespace tarn::app {

namespace {

// The three steps of the guide, and the theme icon shown beside each.
// l10n-keys: begin
constexpr std::array<std::string_view, 3> guideSteps{
    "1. 在 iPhone 或 iPad 上安装并打开 Tarn Display 接收端",
    "2. 接数据线，或让两台设备连接同一 Wi-Fi",
    "3. 授权屏幕录制；窗口即可拖到扩展屏幕",
};
// l10n-keys: end
constexpr std::array<const char*, 3> guideIcons{"phone", "network-wireless", "video-display"};

// The quality picker's titles and the help under it, in the picker's order.
struct QualityTexts {
    // The value given to the controller when the entry at this position is picked; renderDisplay
    // searches by it in the other direction.
    StreamQuality quality;
    // Title and help are lookup keys for L10n::text, not finished texts, so the table can be
    // constant while the language changes.
    std::string_view title;
    std::string_view help;
};
// l10n-keys: begin
constexpr std::array<QualityTexts, 3> qualityTexts{{
    {StreamQuality::best, "高清 · 原生分辨率", "保持设备原生像素，优先保证文字清晰。"},
    {StreamQuality::balanced, "均衡 · 75% 分辨率", "使用原生分辨率的 75%，减少传输量。"},
    {StreamQuality::fast, "流畅 · 50% 分辨率", "使用原生分辨率的 50%，降低传输量和延迟。"},
}};
// l10n-keys: end

QLabel* iconLabel(const char* themeIcon, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // A theme without this icon gives a null QIcon, whose pixmap is empty; the label is then
    // hidden.
    const QIcon icon = QIcon::fromTheme(themeIcon);
    label->setPixmap(icon.pixmap(16, 16));
    // Slightly wider than the 16-pixel icon, so the texts beside the icons start at the same
    // position in each row.
    label->setFixedWidth(20);
    // Without an icon theme the numbered texts stand alone.
    label->setVisible(!icon.isNull());
    return label;
}

} // namespace

// Builds the widgets without any text and leaves the wording to a closure in fixedTexts. Running
// that closure again re-titles the same widgets in the current language; the other build methods
// follow the same split.
QGroupBox* ContentView::buildGuide()
{
    auto* box = new QGroupBox(this);
    auto* layout = new QVBoxLayout(box);
    std::vector<QLabel*> steps;
    // One row per icon, while the closure below indexes guideSteps by the row's number. The two
    // arrays must keep the same length and order.
    for (const char* icon : guideIcons) {
        auto* row = new QHBoxLayout();
        row->addWidget(iconLabel(icon, box));
        auto* label = new QLabel(box);
        label->setWordWrap(true);
        row->addWidget(label, 1);
        layout->addLayout(row);
        steps.push_back(label);
    }
    auto* note = makeCaption(box);
    layout->addWidget(note);
    // The captures are copies of the pointers and of the vector, since the locals are gone by the
    // time the closure runs.
    fixedTexts.push_back([box, steps, note] {
        box->setTitle(L10n::text("连接方法 · USB 或 Wi-Fi"));
        for (std::size_t i = 0; i < steps.size(); ++i) {
            steps[i]->setText(L10n::text(guideSteps[i]));
        }
        note->setText(L10n::text(
            "USB 自动配对；直接无线连接时，输入设备设置中的配对码。画面通过本地加密连接传输，接收端需保持前台。"));
    });
    return box;
}

QWidget* ContentView::buildDisplay()
{
    auto* box = new QGroupBox(this);
    auto* layout = new QVBoxLayout(box);

    auto* modeRow = new QHBoxLayout();
    auto* modeLabel = new QLabel(box);
    modeGroup = new QButtonGroup(box);
    // With exclusivity on, clicking the checked button leaves it checked, so the group cannot be
    // clicked into having no mode.
    modeGroup->setExclusive(true);
    auto* extendButton = new QPushButton(box);
    extendButton->setObjectName("mode-extend");
    auto* mirrorButton = new QPushButton(box);
    mirrorButton->setObjectName("mode-mirror");
    for (auto* button : {extendButton, mirrorButton}) {
        button->setCheckable(true);
        modeRow->addWidget(button);
    }
    // The button ids are the CaptureMode values themselves. The click handler casts the id back,
    // and renderDisplay finds the button by it.
    modeGroup->addButton(extendButton, static_cast<int>(CaptureMode::extend));
    modeGroup->addButton(mirrorButton, static_cast<int>(CaptureMode::mirror));
    // Inserted at position 0 because the buttons are already in the row; the stretch of 1 pushes
    // them to the right edge.
    modeRow->insertWidget(0, modeLabel, 1);
    layout->addLayout(modeRow);
    modeHelp = makeCaption(box);
    layout->addWidget(modeHelp);
    // idClicked reports clicks, not setChecked, so renderDisplay can check a button without
    // setting the mode again.
    connect(modeGroup, &QButtonGroup::idClicked, this,
            [this](int id) { this->model.controller().setMode(static_cast<CaptureMode>(id)); });

    auto* qualityRow = new QHBoxLayout();
    auto* qualityLabel = new QLabel(box);
    qualityPicker = new QComboBox(box);
    qualityPicker->setObjectName("quality-picker");
    // Empty entries hold the places: setItemText in the closure below changes existing items and
    // would not add any.
    for (std::size_t i = 0; i < qualityTexts.size(); ++i) {
        qualityPicker->addItem(QString());
    }
    qualityRow->addWidget(qualityLabel, 1);
    qualityRow->addWidget(qualityPicker);
    layout->addLayout(qualityRow);
    qualityHelp = makeCaption(box);
    layout->addWidget(qualityHelp);
    // activated fires for a choice by the user, also when the current entry is picked again, and
    // not for setCurrentIndex in renderDisplay.
    connect(qualityPicker, &QComboBox::activated, this, [this](int index) {
        auto& controller = this->model.controller();
        const auto chosen = qualityTexts[static_cast<std::size_t>(index)].quality;
        // Compared before setQuality, while the controller still has the old value. Going from
        // best to index 1 gives balanced, which differs, so the sessions restart; picking best
        // again stores it but leaves running sessions alone.
        const bool changed = chosen != controller.quality();
        controller.setQuality(chosen);
        if (changed) {
            controller.restartAllSessions();
        }
    });

    auto* arrangeRow = new QHBoxLayout();
    auto* arrangeLabel = new QLabel(box);
    auto* arrangeButton = new QPushButton(box);
    arrangeButton->setObjectName("arrange-displays");
    arrangeRow->addWidget(arrangeLabel, 1);
    arrangeRow->addWidget(arrangeButton);
    layout->addLayout(arrangeRow);
    connect(arrangeButton, &QPushButton::clicked, this, &ContentView::openDisplaySettings);

    // Only wording that does not depend on the controller's state is set here. The help under the
    // mode and under the quality follows the current choice and is set in renderDisplay.
    fixedTexts.push_back([=, this] {
        modeLabel->setText(L10n::text("显示模式"));
        extendButton->setText(L10n::text("扩展屏幕"));
        mirrorButton->setText(L10n::text("实时屏幕"));
        qualityLabel->setText(L10n::text("画质"));
        for (std::size_t i = 0; i < qualityTexts.size(); ++i) {
            qualityPicker->setItemText(static_cast<int>(i), L10n::text(qualityTexts[i].title));
        }
        arrangeLabel->setText(L10n::text("屏幕排列"));
        arrangeButton->setText(L10n::text("排列屏幕…"));
        arrangeLabel->setToolTip(L10n::text("help.arrangeDisplays"));
        arrangeButton->setToolTip(L10n::text("help.arrangeDisplays"));
    });
    return box;
}

void ContentView::renderDisplay()
{
    const auto& controller = model.controller();
    // button() returns null for an id outside the group, so a mode added to CaptureMode also needs
    // a button in buildDisplay.
    modeGroup->button(static_cast<int>(controller.mode()))->setChecked(true);
    modeHelp->setText(controller.mode() == CaptureMode::extend
                          ? L10n::text("新增独立桌面：Mac 主屏与设备双屏显示不同内容，可在屏幕间拖动窗口。")
                          : L10n::text("实时显示 Mac 主屏：两块屏幕显示相同桌面。"));
    for (std::size_t i = 0; i < qualityTexts.size(); ++i) {
        // The entry is found by value, so the picker's order need not match the enum's. A quality
        // that is not in the table leaves the picker and its help as they were.
        if (qualityTexts[i].quality == controller.quality()) {
            qualityPicker->setCurrentIndex(static_cast<int>(i));
            qualityHelp->setText(L10n::text(qualityTexts[i].help));
        }
    }
}

void ContentView::openDisplaySettings()
{
    // A false answer means the desktop's display panel could not be opened, and the user is told
    // so instead.
    if (!model.desktopSettings().open(SettingsPanel::displays)) {
        auto* box = new QMessageBox(QMessageBox::Information, windowTitle(), L10n::text("arrange.unavailable"),
                                    QMessageBox::Ok, this);
        // open() returns at once and leaves the box on screen, so the box has to delete itself
        // when it is closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setObjectName("arrange-unavailable");
        box->open();
    }
}

QGroupBox* ContentView::buildLogin()
{
    auto* box = new QGroupBox(this);
    auto* layout = new QVBoxLayout(box);
    loginToggle = new QCheckBox(box);
    loginToggle->setObjectName("launch-at-login");
    auto* help = makeCaption(box);
    // This caption and the failure caption below get their wording once per language, but
    // renderLogin decides whether they show.
    loginApproval = makeCaption(box);
    loginFailed = makeCaption(box);
    loginFailed->setObjectName("login-failed");
    auto* settingsButton = new QPushButton(box);
    settingsButton->setObjectName("login-settings");
    layout->addWidget(loginToggle);
    layout->addWidget(help);
    layout->addWidget(loginApproval);
    layout->addWidget(loginFailed);
    layout->addWidget(settingsButton, 0, Qt::AlignLeft);
    // clicked comes from the user and not from setChecked, so the renderLogin call inside cannot
    // trigger this handler again.
    connect(loginToggle, &QCheckBox::clicked, this, [this](bool on) {
        this->model.loginLaunch().setEnabled(on);
        // The box shows the registration, not the click: a change that failed again tells no
        // one, so nothing else would put it back.
        renderLogin();
    });
    connect(settingsButton, &QPushButton::clicked, this,
            [this] { this->model.loginLaunch().openLoginItemsSettings(); });
    fixedTexts.push_back([=, this] {
        box->setTitle(L10n::text("login.title"));
        loginToggle->setText(L10n::text("login.toggle"));
        help->setText(L10n::text("login.help"));
        loginApproval->setText(L10n::text("login.approval"));
        loginFailed->setText(L10n::text("login.failed"));
        settingsButton->setText(L10n::text("login.settings"));
    });
    return box;
}

// Takes the three answers from the login service on each call and keeps no copy, so the section
// can be redrawn at any time.
void ContentView::renderLogin()
{
    const auto& login = model.loginLaunch();
    loginToggle->setChecked(login.isEnabled());
    loginApproval->setVisible(login.needsApproval());
    loginFailed->setVisible(login.failed());
}

QGroupBox* ContentView::buildPermissions()
{
    auto* box = new QGroupBox(this);
    auto* layout = new QVBoxLayout(box);
    // Its text and visibility are set in renderPermissions, because they go with the monitor's
    // answers; only the box's title is in fixedTexts.
    waylandNotice = makeCaption(box);
    waylandNotice->setObjectName("wayland-notice");
    layout->addWidget(waylandNotice);
    // The closures capture `this` and reach permissionMonitor when the button is pressed, not
    // while the row is built.
    screenRow = buildPermissionRow(layout, "permission-screen", [this] { permissionMonitor->requestScreenRecording(); },
                                   "Privacy_ScreenCapture");
    accessibilityRow = buildPermissionRow(
        layout, "permission-accessibility", [this] { permissionMonitor->requestAccessibility(); },
        "Privacy_Accessibility");
    fixedTexts.push_back([box] { box->setTitle(L10n::text("系统授权")); });
    return box;
}

// Builds one permission row and returns pointers to the parts that change. Qt's parent chain owns
// the widgets, so the returned struct can be copied freely but must not be used after the row is
// destroyed.
ContentView::PermissionRow ContentView::buildPermissionRow(QVBoxLayout* layout, const char* name,
                                                           std::function<void()> request, std::string_view section)
{
    // The layout must already be installed on a widget, as both calls in buildPermissions ensure;
    // otherwise parentWidget() is null and the row starts without a parent.
    auto* rowWidget = new QWidget(layout->parentWidget());
    rowWidget->setObjectName(name);
    auto* row = new QHBoxLayout(rowWidget);
    row->setContentsMargins(0, 0, 0, 0);
    PermissionRow parts;
    parts.icon = new QLabel(rowWidget);
    // The names of the parts repeat in each row, so a part is identified by the row's object name
    // together with its own.
    parts.icon->setObjectName("state");
    parts.title = new QLabel(rowWidget);
    parts.explanation = makeCaption(rowWidget);
    parts.detail = makeCaption(rowWidget);
    parts.detail->setObjectName("detail");
    parts.request = new QPushButton(rowWidget);
    parts.request->setObjectName("request");
    parts.settings = new QPushButton(rowWidget);
    parts.settings->setObjectName("open-settings");
    auto* column = new QVBoxLayout();
    column->addWidget(parts.title);
    column->addWidget(parts.explanation);
    column->addWidget(parts.detail);
    row->addWidget(parts.icon, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    row->addWidget(parts.request, 0, Qt::AlignTop);
    row->addWidget(parts.settings, 0, Qt::AlignTop);
    layout->addWidget(rowWidget);
    connect(parts.request, &QPushButton::clicked, this, std::move(request));
    // The section is copied into a std::string because the closure outlives this call, while a
    // string_view would only point at the caller's characters.
    connect(parts.settings, &QPushButton::clicked, this,
            [this, section = std::string(section)] { permissionMonitor->openSettings(section); });
    return parts;
}

void ContentView::renderPermissions()
{
    const auto& state = permissionMonitor->state();
    // Before the first answer the state is not treated as a finding: the notice stays hidden and
    // both rows show a dash.
    const bool known = permissionMonitor->answered();
    // GNOME on Wayland is shared through Mutter's screen casts; a Wayland desktop without them is not.
    waylandNotice->setText(L10n::text("permissions.waylandUnsupported"));
    waylandNotice->setVisible(known && state.waylandSession && !state.screenCapture);
    // The empty detail keeps the third text line of this row hidden, even when the permission is
    // missing.
    renderPermissionRow(screenRow, "屏幕录制", known, permissionMonitor->screenRecording(),
                        "必须授权才能传送桌面；授权后请重新打开程序。", QString());
    QString accessibilityDetail;
    // Missing input takes precedence over missing focus detection: with both absent, only the
    // input text appears. With both present the detail stays empty.
    if (!state.input) {
        accessibilityDetail =
            L10n::text(state.waylandSession ? "permissions.inputMissingWayland" : "permissions.inputMissing");
    } else if (!state.focusDetection) {
        accessibilityDetail = L10n::text("permissions.focusMissing");
    }
    renderPermissionRow(accessibilityRow, "辅助功能", known, permissionMonitor->accessibility(),
                        "需要触控鼠标时授权；仅作为显示器使用无需授权。", accessibilityDetail);
}

// Draws one of three states: unknown, granted or missing. `title` and `explanation` are keys
// looked up here, whereas `detail` arrives already translated. For example, known = true and
// granted = false gives a red cross, the explanation and both buttons; known = false gives the
// dash whatever `granted` says.
void ContentView::renderPermissionRow(PermissionRow& row, std::string_view title, bool known, bool granted,
                                      std::string_view explanation, const QString& detail)
{
    // Until the first check answers nothing is drawn as missing: a plain dash, no buttons.
    const bool missing = known && !granted;
    if (!known) {
        row.icon->setText(QString::fromUtf8("\u2013"));
        row.icon->setStyleSheet(QString("color: %1; font-weight: bold;").arg(secondaryColor(*this, 0.5).name()));
        // The accessible name puts the state into a word, since the label's own text is only a
        // symbol; it does not go through L10n.
        row.icon->setAccessibleName("unknown");
    } else {
        row.icon->setText(granted ? QString::fromUtf8("\u2714") : QString::fromUtf8("\u2716"));
        row.icon->setStyleSheet(QString("color: %1; font-weight: bold;")
                                    .arg(dotColor(granted ? DisplayStatus::Dot::green : DisplayStatus::Dot::red).name()));
        row.icon->setAccessibleName(granted ? "granted" : "missing");
    }
    row.title->setText(L10n::text(title));
    row.explanation->setText(L10n::text(explanation));
    row.explanation->setVisible(missing);
    row.detail->setText(detail);
    // A detail is shown only beside a missing permission, so a granted row hides it even when the
    // caller passed one.
    row.detail->setVisible(missing && !detail.isEmpty());
    row.request->setText(L10n::text("请求授权"));
    row.request->setToolTip(L10n::text("help.permissionRequest"));
    row.settings->setText(L10n::text("打开设置"));
    // Both buttons are set on every render, so they disappear again once the permission is
    // granted.
    row.request->setVisible(missing);
    row.settings->setVisible(missing);
}

} // namespace tarn::app
