<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>Localizable</name>
    <message>
        <source>brand.name</source>
        <translation>Tarn Display</translation>
    </message>
    <message>
        <source>brand.windowTitle</source>
        <translation>Tarn Display — Second Screen</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>Follow System</translation>
    </message>
    <message>
        <source>让 iPhone 和 iPad 成为 Mac 的屏幕</source>
        <extracomment>Linux wording: the computer, not a brand of computer.</extracomment>
        <translation>Use your iPhone or iPad as a screen for this computer</translation>
    </message>
    <message>
        <source>全部断开</source>
        <translation>Disconnect All</translation>
    </message>
    <message>
        <source>连接方法 · USB 或 Wi-Fi</source>
        <translation>How to Connect · USB or Wi-Fi</translation>
    </message>
    <message>
        <source>1. 在 iPhone 或 iPad 上安装并打开 Tarn Display 接收端</source>
        <translation>1. Install and open the Tarn Display receiver on the iPhone or iPad</translation>
    </message>
    <message>
        <source>2. 接数据线，或让两台设备连接同一 Wi-Fi</source>
        <translation>2. Plug in the cable, or join both devices to the same Wi-Fi</translation>
    </message>
    <message>
        <source>3. 授权屏幕录制；窗口即可拖到扩展屏幕</source>
        <extracomment>Linux wording: on X11 capture needs the X display, not a permission.</extracomment>
        <translation>3. Run Tarn Display in an X11 desktop session; then drag windows onto the extended screen</translation>
    </message>
    <message>
        <source>USB 自动配对；直接无线连接时，输入设备设置中的配对码。画面通过本地加密连接传输，接收端需保持前台。</source>
        <translation>USB pairs by itself; for a direct wireless connection, enter the pairing code from the device's settings. The picture travels over an encrypted local connection; keep the receiver in the foreground.</translation>
    </message>
    <message>
        <source>已连接的苹果设备</source>
        <translation>Connected Apple Devices</translation>
    </message>
    <message>
        <source>尚未发现设备。请在设备上打开 Tarn Display，接上数据线或连接同一 Wi-Fi。</source>
        <translation>No devices found yet. Open Tarn Display on the device, then plug in the cable or join the same Wi-Fi.</translation>
    </message>
    <message>
        <source>配对／更新配对码</source>
        <translation>Pair / Update Pairing Code</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>正在搜索同一 Wi-Fi 的设备</source>
        <translation>Searching for devices on the same Wi-Fi</translation>
    </message>
    <message>
        <source>请连接同一 Wi-Fi，并在系统设置中允许 Tarn Display 访问本地网络</source>
        <extracomment>Linux wording: discovery needs avahi-daemon, not a setting.</extracomment>
        <translation>Join the same Wi-Fi and make sure avahi-daemon is running: it finds the devices on the local network</translation>
    </message>
    <message>
        <source>同一 Wi-Fi 的设备会自动出现在列表中</source>
        <translation>Devices on the same Wi-Fi appear in the list by themselves</translation>
    </message>
    <message>
        <source>WiFi device</source>
        <translation>WiFi device</translation>
    </message>
    <message>
        <source>已找到设备，请在设备上打开 Tarn Display…</source>
        <translation>Device found — open Tarn Display on the device…</translation>
    </message>
    <message>
        <source>浏览器接收端</source>
        <translation>Browser Receivers</translation>
    </message>
    <message>
        <source>允许同一网络的浏览器作为屏幕</source>
        <translation>Let browsers on this network be a screen</translation>
    </message>
    <message>
        <source>用平板的相机扫描二维码，打开网页，并接受一次证书。</source>
        <translation>Scan with the tablet's camera, open the page, accept the certificate once.</translation>
    </message>
    <message>
        <source>配对二维码</source>
        <translation>Pairing QR code</translation>
    </message>
    <message>
        <source>browser.fingerprint</source>
        <translation>Certificate SHA-256: %1</translation>
    </message>
    <message>
        <source>新链接</source>
        <translation>New Link</translation>
    </message>
    <message>
        <source>换成新的二维码；使用旧链接的页面将被拒绝，需要重新扫描。</source>
        <translation>Makes a new QR code; pages opened with the old link are refused and must scan again.</translation>
    </message>
    <message>
        <source>browser.failed</source>
        <translation>Browser receivers could not start: %1</translation>
    </message>
    <message>
        <source>Browser</source>
        <translation>Browser</translation>
    </message>
    <message>
        <source>显示模式</source>
        <translation>Display Mode</translation>
    </message>
    <message>
        <source>扩展屏幕</source>
        <translation>Extend</translation>
    </message>
    <message>
        <source>实时屏幕</source>
        <translation>Mirror</translation>
    </message>
    <message>
        <source>新增独立桌面：Mac 主屏与设备双屏显示不同内容，可在屏幕间拖动窗口。</source>
        <extracomment>Linux wording: the computer, not a brand of computer.</extracomment>
        <translation>Adds a separate desktop: the computer's main screen and the device show different content, and windows move between them by dragging.</translation>
    </message>
    <message>
        <source>实时显示 Mac 主屏：两块屏幕显示相同桌面。</source>
        <extracomment>Linux wording: the computer, not a brand of computer.</extracomment>
        <translation>Shows the computer's main screen live: both screens show the same desktop.</translation>
    </message>
    <message>
        <source>画质</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>高清 · 原生分辨率</source>
        <translation>Sharp · Native Resolution</translation>
    </message>
    <message>
        <source>均衡 · 75% 分辨率</source>
        <translation>Balanced · 75% Resolution</translation>
    </message>
    <message>
        <source>流畅 · 50% 分辨率</source>
        <translation>Smooth · 50% Resolution</translation>
    </message>
    <message>
        <source>保持设备原生像素，优先保证文字清晰。</source>
        <translation>Keeps the device's native pixels so that text stays crisp.</translation>
    </message>
    <message>
        <source>使用原生分辨率的 75%，减少传输量。</source>
        <translation>Uses 75% of the native resolution to send less data.</translation>
    </message>
    <message>
        <source>使用原生分辨率的 50%，降低传输量和延迟。</source>
        <translation>Uses 50% of the native resolution for less data and lower latency.</translation>
    </message>
    <message>
        <source>屏幕排列</source>
        <translation>Screen Arrangement</translation>
    </message>
    <message>
        <source>排列屏幕…</source>
        <translation>Arrange Displays…</translation>
    </message>
    <message>
        <source>log.noOpener</source>
        <translation>No file manager or opener could show the log. Install xdg-utils (or a file manager). The log file is %1</translation>
    </message>
    <message>
        <source>arrange.unavailable</source>
        <translation>This desktop has no display settings Tarn Display can open. Install arandr, or use your desktop's own tool to place the device's screen.</translation>
    </message>
    <message>
        <source>permissions.wayland</source>
        <translation>This is a Wayland session: only X11 windows (XWayland) can be captured; capture of native Wayland windows is not supported yet. Log in to an X11 session to share the whole desktop.</translation>
    </message>
    <message>
        <source>permissions.waylandUnsupported</source>
        <translation>This Wayland desktop is not supported yet: Tarn Display shares GNOME on Wayland (through Mutter's screen casts) and X11 sessions. Log in to one of them to use the device as a screen.</translation>
    </message>
    <message>
        <source>permissions.inputMissingWayland</source>
        <translation>Mutter's remote desktop service does not answer, so touches cannot move the pointer. Log out and in again to restart GNOME's session.</translation>
    </message>
    <message>
        <source>permissions.inputMissing</source>
        <translation>The X server has no XTest extension, so touches cannot move the mouse. Enable XTest in the X server's configuration.</translation>
    </message>
    <message>
        <source>permissions.focusMissing</source>
        <translation>The accessibility bus (AT-SPI) does not answer, so text fields are not found. Turn on accessibility support in the desktop's settings, or click “Request Access” to turn it on, then log out and in again.</translation>
    </message>
    <message>
        <source>help.arrangeDisplays</source>
        <extracomment>Linux wording: the desktop's display settings.</extracomment>
        <translation>Opens the desktop's display settings, where you place the device's screen beside your monitors.</translation>
    </message>
    <message>
        <source>login.title</source>
        <translation>Start at Login</translation>
    </message>
    <message>
        <source>login.toggle</source>
        <translation>Start Tarn Display when I log in</translation>
    </message>
    <message>
        <source>login.help</source>
        <extracomment>Linux wording: XDG autostart.</extracomment>
        <translation>Adds Tarn Display to your desktop's autostart programs, so that it is ready after you log in.</translation>
    </message>
    <message>
        <source>login.approval</source>
        <extracomment>Linux wording: an autostart entry turned off in the desktop's settings.</extracomment>
        <translation>The autostart entry is turned off in your desktop's startup settings; turn it on there.</translation>
    </message>
    <message>
        <source>login.failed</source>
        <extracomment>Linux wording: the autostart folder.</extracomment>
        <translation>The autostart entry could not be changed. Check that ~/.config/autostart can be written.</translation>
    </message>
    <message>
        <source>login.settings</source>
        <extracomment>Linux wording: the desktop's autostart settings.</extracomment>
        <translation>Open Startup Settings</translation>
    </message>
    <message>
        <source>系统授权</source>
        <translation>Permissions</translation>
    </message>
    <message>
        <source>屏幕录制</source>
        <extracomment>Linux wording: screen capture, the X display's own term.</extracomment>
        <translation>Screen Capture</translation>
    </message>
    <message>
        <source>辅助功能</source>
        <translation>Accessibility</translation>
    </message>
    <message>
        <source>必须授权才能传送桌面；授权后请重新打开程序。</source>
        <extracomment>Linux wording: on X11 capture needs the X display, not a permission.</extracomment>
        <translation>Streaming the desktop needs an X11 display; open Tarn Display again in an X11 session.</translation>
    </message>
    <message>
        <source>需要触控鼠标时授权；仅作为显示器使用无需授权。</source>
        <extracomment>Linux wording: input needs the desktop's accessibility support.</extracomment>
        <translation>Turn on the desktop's accessibility support for touch and mouse input; not needed to use the device only as a display.</translation>
    </message>
    <message>
        <source>请求授权</source>
        <translation>Request Access</translation>
    </message>
    <message>
        <source>help.permissionRequest</source>
        <extracomment>Linux wording: what the desktop does on a request.</extracomment>
        <translation>Asks the desktop to turn this on; some desktops apply it only after you log out and in again.</translation>
    </message>
    <message>
        <source>打开设置</source>
        <translation>Open Settings</translation>
    </message>
    <message>
        <source>无线配对</source>
        <translation>Wireless Pairing</translation>
    </message>
    <message>
        <source>在 iPhone 或 iPad 的 Tarn Display 设置中查看配对码，并在下方输入。只需配对一次。</source>
        <translation>Find the pairing code in Tarn Display's settings on the iPhone or iPad and enter it below. You pair only once.</translation>
    </message>
    <message>
        <source>配对码</source>
        <translation>Pairing code</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>配对并连接</source>
        <translation>Pair and Connect</translation>
    </message>
    <message>
        <source>设备信息已变化，请重新搜索</source>
        <translation>The device's details have changed; please search again</translation>
    </message>
    <message>
        <source>请输入手机设置中的完整配对码</source>
        <translation>Enter the complete pairing code from the phone's settings</translation>
    </message>
    <message>
        <source>无法保存配对信息，请重试</source>
        <translation>The pairing could not be saved; please try again</translation>
    </message>
    <message>
        <source>配对码不匹配，请核对手机设置中的配对码</source>
        <translation>The pairing code does not match; check the code in the phone's settings</translation>
    </message>
    <message>
        <source>connection.deviceCount</source>
        <translation>Connected devices: %1</translation>
    </message>
    <message>
        <source>等待连接</source>
        <translation>Waiting for a connection</translation>
    </message>
    <message>
        <source>诊断日志</source>
        <translation>Diagnostic Log</translation>
    </message>
    <message>
        <source>在访达显示本地诊断日志</source>
        <extracomment>Linux wording: the desktop's file manager.</extracomment>
        <translation>Show the local diagnostic log in the file manager</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>重新连接此设备</source>
        <translation>Reconnect this device</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>status.extendingTo</source>
        <translation>Extending to %1</translation>
    </message>
    <message>
        <source>status.mirroringTo</source>
        <translation>Mirroring to %1</translation>
    </message>
    <message>
        <source>status.receiving</source>
        <translation>Receiving %1</translation>
    </message>
    <message>
        <source>status.failed</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>status.rotationFailed</source>
        <translation>Rotation failed: %1</translation>
    </message>
    <message>
        <source>status.captureStopped</source>
        <translation>Capture stopped: %1</translation>
    </message>
    <message>
        <source>status.listenerFailed</source>
        <translation>Listener failed: %1</translation>
    </message>
    <message>
        <source>status.screenPermission</source>
        <extracomment>Linux wording: on X11 capture needs the X display, not a permission.</extracomment>
        <translation>Screen capture needs an X11 display — see Permissions below</translation>
    </message>
    <message>
        <source>status.accessibility</source>
        <extracomment>Linux wording: input needs the desktop's accessibility support.</extracomment>
        <translation>Extending — turn on accessibility support for touch input</translation>
    </message>
    <message>
        <source>status.connected</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>status.starting</source>
        <translation>Starting…</translation>
    </message>
    <message>
        <source>status.waiting</source>
        <translation>Waiting for the device…</translation>
    </message>
    <message>
        <source>status.preparing</source>
        <translation>Preparing the virtual display…</translation>
    </message>
    <message>
        <source>status.retrying</source>
        <translation>Connection lost — retrying…</translation>
    </message>
    <message>
        <source>status.sleeping</source>
        <translation>The device is asleep — reconnects when it wakes…</translation>
    </message>
    <message>
        <source>status.silent</source>
        <translation>The device is silent — keeping the display</translation>
    </message>
    <message>
        <source>status.listenerRestarting</source>
        <translation>Listener failed — restarting…</translation>
    </message>
</context>
</TS>
