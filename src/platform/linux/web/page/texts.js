// What the page says, in English and Simplified Chinese.

const TEXTS = {
  en: {
    title: 'Tarn Display',
    start: 'Start',
    reconnect: 'Reconnect',
    keyboard: 'Keyboard',
    mirror: 'Mirror',
    extend: 'Extend',
    connecting: 'Connecting…',
    waiting: 'Connected — waiting for the picture…',
    lost: 'Connection lost — reconnecting…',
    refused: 'Refused: scan the QR code again',
    throttled: 'Too many attempts, wait a minute',
    noToken: 'No pairing code: scan the QR code in Tarn Display on your computer',
    paused: 'Paused while the page is hidden',
    tooOld: 'This page is too old for the sender: reload it',
    unsupported: 'This browser cannot decode the picture (WebCodecs is missing). Use a current Safari, Chrome, Edge or Firefox.',
    certTitle: 'Why did the browser warn about the certificate?',
    certBody: 'Tarn Display made its own certificate on your computer, so no public authority vouches for it and the browser warns once.',
    certCheck: 'Open the certificate details in the browser and compare its SHA-256 fingerprint with the one shown in the Tarn Display window on your computer. If they match, accept the certificate once; the browser remembers it.',
  },
  zh: {
    title: 'Tarn Display',
    start: '开始',
    reconnect: '重新连接',
    keyboard: '键盘',
    mirror: '镜像',
    extend: '扩展',
    connecting: '正在连接…',
    waiting: '已连接，正在等待画面…',
    lost: '连接已断开，正在重新连接…',
    refused: '连接被拒绝：请重新扫描二维码',
    throttled: '尝试次数过多，请等待一分钟',
    noToken: '缺少配对码：请扫描电脑上 Tarn Display 窗口中的二维码',
    paused: '页面隐藏时已暂停',
    tooOld: '此页面对发送端而言过旧：请刷新页面',
    unsupported: '此浏览器无法解码画面（缺少 WebCodecs）。请使用新版 Safari、Chrome、Edge 或 Firefox。',
    certTitle: '为什么浏览器对证书发出警告？',
    certBody: '这个证书是 Tarn Display 在您的电脑上自行生成的，没有公共机构为它担保，因此浏览器会警告一次。',
    certCheck: '请在浏览器中打开证书详情，将其 SHA-256 指纹与电脑上 Tarn Display 窗口中显示的指纹比对。一致时接受该证书一次，浏览器会记住它。',
  },
};

// "zh" when the first English or Chinese entry of the browser's languages is Chinese, else "en".
export function pickLanguage(languages) {
  for (const language of languages || []) {
    const tag = String(language).toLowerCase();
    if (tag.startsWith('zh')) return 'zh';
    if (tag.startsWith('en')) return 'en';
  }
  return 'en';
}

// The texts of one language; every key exists in both.
export function textsFor(language) {
  return TEXTS[language] || TEXTS.en;
}

export const LANGUAGES = Object.keys(TEXTS);
