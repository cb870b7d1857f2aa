// The page's two languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { LANGUAGES, pickLanguage, textsFor } from '../../../src/platform/linux/web/page/texts.js';

test('Chinese for zh* browsers, English otherwise', () => {
  const cases = [
    [['zh-CN', 'en'], 'zh'], [['zh-Hans-CN'], 'zh'], [['zh-TW'], 'zh'], [['ZH'], 'zh'],
    [['en-US', 'zh-CN'], 'en'], [['de-DE', 'zh-CN'], 'zh'], [['fr-FR'], 'en'], [[], 'en'], [undefined, 'en'],
  ];
  for (const [languages, expected] of cases) assert.equal(pickLanguage(languages), expected, String(languages));
});

test('both languages say everything, and say it differently', () => {
  const english = textsFor('en');
  const chinese = textsFor('zh');
  assert.deepEqual(LANGUAGES, ['en', 'zh']);
  assert.deepEqual(Object.keys(chinese).sort(), Object.keys(english).sort());
  for (const [key, text] of Object.entries(chinese)) {
    assert.ok(text.length > 0, key);
    if (key !== 'title') assert.notEqual(text, english[key], key);
  }
  assert.equal(chinese.start, '开始');
  assert.equal(textsFor('xx'), english);
});
