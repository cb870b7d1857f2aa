<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN" sourcelanguage="zh_CN">
<context>
    <name>Localizable</name>
    <message>
        <source>brand.name</source>
        <translation>Tarn Display</translation>
    </message>
    <message>
        <source>brand.windowTitle</source>
        <translation>Tarn Display — 扩展屏幕</translation>
    </message>
    <message>
        <source>让 iPhone 和 iPad 成为 Mac 的屏幕</source>
        <extracomment>Linux wording: the computer, not a brand of computer.</extracomment>
        <translation>让 iPhone 和 iPad 成为电脑的屏幕</translation>
    </message>
    <message>
        <source>3. 授权屏幕录制；窗口即可拖到扩展屏幕</source>
        <extracomment>Linux wording: on X11 capture needs the X display, not a permission.</extracomment>
        <translation>3. 在 X11 桌面会话中运行；窗口即可拖到扩展屏幕</translation>
    </message>
    <message>
        <source>请连接同一 Wi-Fi，并在系统设置中允许 Tarn Display 访问本地网络</source>
        <extracomment>Linux wording: discovery needs avahi-daemon, not a setting.</extracomment>
        <translation>请连接同一 Wi-Fi，并确认 avahi-daemon 正在运行（用于发现局域网中的设备）</translation>
    </message>
    <message>
        <source>WiFi device</source>
        <translation>Wi-Fi 设备</translation>
    </message>
    <message>
        <source>Browser</source>
        <translation>浏览器</translation>
    </message>
    <message>
        <source>browser.fingerprint</source>
        <translation>证书 SHA-256：%1</translation>
    </message>
    <message>
        <source>browser.failed</source>
        <translation>浏览器接收端无法启动：%1</translation>
    </message>
    <message>
        <source>新增独立桌面：Mac 主屏与设备双屏显示不同内容，可在屏幕间拖动窗口。</source>
        <extracomment>Linux wording: the computer, not a brand of computer.</extracomment>
        <translation>新增独立桌面：电脑主屏与设备双屏显示不同内容，可在屏幕间拖动窗口。</translation>
    </message>
    <message>
        <source>实时显示 Mac 主屏：两块屏幕显示相同桌面。</source>
        <extracomment>Linux wording: the computer, not a brand of computer.</extracomment>
        <translation>实时显示电脑主屏：两块屏幕显示相同桌面。</translation>
    </message>
    <message>
        <source>log.noOpener</source>
        <translation>没有文件管理器或打开程序可以显示日志。请安装 xdg-utils（或一个文件管理器）。日志文件位于 %1</translation>
    </message>
    <message>
        <source>arrange.unavailable</source>
        <translation>此桌面没有 Tarn Display 可以打开的显示设置。请安装 arandr，或用桌面自带的工具摆放设备屏幕。</translation>
    </message>
    <message>
        <source>permissions.wayland</source>
        <translation>当前是 Wayland 会话：只能捕获 X11（XWayland）窗口，暂不支持捕获原生 Wayland 窗口。如需传送整个桌面，请登录 X11 会话。</translation>
    </message>
    <message>
        <source>permissions.waylandUnsupported</source>
        <translation>暂不支持此 Wayland 桌面：Tarn Display 支持 GNOME Wayland 会话（通过 Mutter 屏幕投射）和 X11 会话。请登录其中之一，把设备用作屏幕。</translation>
    </message>
    <message>
        <source>permissions.inputMissingWayland</source>
        <translation>Mutter 的远程桌面服务没有响应，触控无法移动指针。请注销后重新登录以重启 GNOME 会话。</translation>
    </message>
    <message>
        <source>permissions.inputMissing</source>
        <translation>X 服务器没有 XTest 扩展，触控无法移动鼠标。请在 X 服务器配置中启用 XTest。</translation>
    </message>
    <message>
        <source>permissions.focusMissing</source>
        <translation>辅助功能总线（AT-SPI）没有响应，无法找到文本输入框。请在桌面设置中开启辅助功能支持，或点击“请求授权”开启，然后重新登录。</translation>
    </message>
    <message>
        <source>help.arrangeDisplays</source>
        <extracomment>Linux wording: the desktop's display settings.</extracomment>
        <translation>打开桌面环境的显示设置，在其中摆放设备屏幕与显示器的位置。</translation>
    </message>
    <message>
        <source>login.title</source>
        <translation>登录时启动</translation>
    </message>
    <message>
        <source>login.toggle</source>
        <translation>登录后自动启动 Tarn Display</translation>
    </message>
    <message>
        <source>login.help</source>
        <extracomment>Linux wording: XDG autostart.</extracomment>
        <translation>将 Tarn Display 加入桌面的自动启动程序，登录后即可使用。</translation>
    </message>
    <message>
        <source>login.approval</source>
        <extracomment>Linux wording: an autostart entry turned off in the desktop's settings.</extracomment>
        <translation>自动启动项已在桌面的启动设置中停用，请在那里启用。</translation>
    </message>
    <message>
        <source>login.failed</source>
        <extracomment>Linux wording: the autostart folder.</extracomment>
        <translation>无法更改自动启动项，请检查 ~/.config/autostart 是否可写。</translation>
    </message>
    <message>
        <source>login.settings</source>
        <extracomment>Linux wording: the desktop's autostart settings.</extracomment>
        <translation>打开自动启动设置</translation>
    </message>
    <message>
        <source>屏幕录制</source>
        <extracomment>Linux wording: screen capture, the X display's own term.</extracomment>
        <translation>屏幕捕获</translation>
    </message>
    <message>
        <source>必须授权才能传送桌面；授权后请重新打开程序。</source>
        <extracomment>Linux wording: on X11 capture needs the X display, not a permission.</extracomment>
        <translation>传送桌面需要 X11 显示；请在 X11 会话中重新打开程序。</translation>
    </message>
    <message>
        <source>需要触控鼠标时授权；仅作为显示器使用无需授权。</source>
        <extracomment>Linux wording: input needs the desktop's accessibility support.</extracomment>
        <translation>需要触控或鼠标输入时，请开启桌面的辅助功能支持；仅作为显示器使用无需开启。</translation>
    </message>
    <message>
        <source>help.permissionRequest</source>
        <extracomment>Linux wording: what the desktop does on a request.</extracomment>
        <translation>请求桌面开启此项；部分桌面需要注销并重新登录后才会生效。</translation>
    </message>
    <message>
        <source>connection.deviceCount</source>
        <translation>已连接 %1 台设备</translation>
    </message>
    <message>
        <source>在访达显示本地诊断日志</source>
        <extracomment>Linux wording: the desktop's file manager.</extracomment>
        <translation>在文件管理器中显示本地诊断日志</translation>
    </message>
    <message>
        <source>status.extendingTo</source>
        <translation>正在扩展到 %1</translation>
    </message>
    <message>
        <source>status.mirroringTo</source>
        <translation>正在镜像到 %1</translation>
    </message>
    <message>
        <source>status.receiving</source>
        <translation>正在接收 %1</translation>
    </message>
    <message>
        <source>status.failed</source>
        <translation>失败：%1</translation>
    </message>
    <message>
        <source>status.rotationFailed</source>
        <translation>旋转失败：%1</translation>
    </message>
    <message>
        <source>status.captureStopped</source>
        <translation>捕获已停止：%1</translation>
    </message>
    <message>
        <source>status.listenerFailed</source>
        <translation>监听失败：%1</translation>
    </message>
    <message>
        <source>status.screenPermission</source>
        <extracomment>Linux wording: on X11 capture needs the X display, not a permission.</extracomment>
        <translation>屏幕捕获需要 X11 显示，请查看下方的系统授权</translation>
    </message>
    <message>
        <source>status.accessibility</source>
        <extracomment>Linux wording: input needs the desktop's accessibility support.</extracomment>
        <translation>正在扩展 — 开启辅助功能支持后可触控输入</translation>
    </message>
    <message>
        <source>status.connected</source>
        <translation>已连接</translation>
    </message>
    <message>
        <source>status.starting</source>
        <translation>正在启动…</translation>
    </message>
    <message>
        <source>status.waiting</source>
        <translation>正在等待设备…</translation>
    </message>
    <message>
        <source>status.preparing</source>
        <translation>正在准备虚拟显示器…</translation>
    </message>
    <message>
        <source>status.retrying</source>
        <translation>连接中断，正在重试…</translation>
    </message>
    <message>
        <source>status.sleeping</source>
        <translation>设备已休眠，唤醒后自动重新连接…</translation>
    </message>
    <message>
        <source>status.silent</source>
        <translation>设备暂无响应，保留显示</translation>
    </message>
    <message>
        <source>status.listenerRestarting</source>
        <translation>监听失败，正在重新启动…</translation>
    </message>
</context>
</TS>
