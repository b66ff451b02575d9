// Drives the served page in Debian's chromium through playwright-core.
//
//   node page_test.mjs SCENARIO
//
// Environment: BASE_URL (the running service), SHOT_DIR (where screenshots
// go), FILES_DIR (files to attach), COLOR_SCHEME (dark unless "light"),
// PANELS_SHOT and LISTS_SHOT (the pictures of both panels and of the Lists
// tab), DOCS_DIR (where the widths scenario puts the README's pictures of the
// Overview tab and of one message). Exits 0 when the scenario passed; on
// failure prints the assertion and exits 1. Every scenario also fails on any
// script error or Content-Security-Policy violation in the page (a message's
// HTML frame aside: what it is refused is the scenario's to check).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const BASE_URL = process.env.BASE_URL;
const SHOT_DIR = process.env.SHOT_DIR;
const FILES_DIR = process.env.FILES_DIR;

const ACCENT = 'rgb(59, 130, 246)';
const SUCCESS = 'rgb(34, 197, 94)';
const ERROR = 'rgb(239, 68, 68)';

async function style(page, selector, property) {
  return page.$eval(selector, (node, name) => getComputedStyle(node)[name], property);
}

async function shot(page, name) {
  await page.screenshot({ path: join(SHOT_DIR, `${name}.png`), fullPage: true });
}

// A picture for the README, into DOCS_DIR when it is set.
async function docsShot(page, name) {
  if (!process.env.DOCS_DIR) return;
  await page.mouse.move(0, 0);
  await page.screenshot({ path: join(process.env.DOCS_DIR, name), fullPage: true });
}

async function fileRows(page) {
  return page.$$eval('#file-list .file-row', (rows) =>
    rows.map((row) => [row.querySelector('.file-name').textContent,
      row.querySelector('.file-size').textContent]));
}

// Drops files made in the page onto the zone, as a drag from the desktop does.
async function dropFiles(page, files) {
  const transfer = await page.evaluateHandle((list) => {
    const dt = new DataTransfer();
    for (const [name, size] of list) dt.items.add(new File([new Uint8Array(size)], name));
    return dt;
  }, files);
  await page.dispatchEvent('#drop-zone', 'dragover', { dataTransfer: transfer });
  await page.dispatchEvent('#drop-zone', 'drop', { dataTransfer: transfer });
}

// The text fields of a multipart body, in order, and its file parts' names.
function multipartFields(request) {
  const type = request.headers()['content-type'];
  const boundary = type.split('boundary=')[1];
  const body = request.postDataBuffer().toString('latin1');
  const fields = [];
  const files = [];
  for (const part of body.split('--' + boundary).slice(1, -1)) {
    const [head, ...rest] = part.split('\r\n\r\n');
    const value = Buffer.from(rest.join('\r\n\r\n').slice(0, -2), 'latin1').toString('utf8');
    const name = /name="([^"]*)"/.exec(head)[1];
    const file = /filename="([^"]*)"/.exec(head);
    if (file) files.push([name, file[1], value.length]);
    else fields.push([name, value]);
  }
  return { fields, files };
}

// No sideways scrolling: the document is no wider than the window.
async function assertFits(page, what) {
  const [scroll, inner, wide] = await page.evaluate(() => [
    document.documentElement.scrollWidth, window.innerWidth,
    // The elements that reach past the window's edge, for the message.
    [...document.querySelectorAll('body *')]
      .filter((node) => node.getBoundingClientRect().right > window.innerWidth)
      .slice(0, 3).map((node) => `${node.tagName.toLowerCase()}#${node.id}.${node.className}`)]);
  assert.ok(scroll <= inner, `${what}: ${scroll} px wide in a ${inner} px window (${wide})`);
}

async function openTab(page, name) {
  await page.click(`#tab-${name}`);
  await page.waitForTimeout(300);
}

const scenarios = {
  // Every tab, a message and a batch page at four widths, over a generated
  // history: nothing scrolls sideways; screenshots of each. At 1366 px the
  // Sent table shows at least 25 rows in a 900 px window.
  async widths(page) {
    for (const width of [360, 390, 768, 1366]) {
      await page.setViewportSize({ width, height: 900 });
      for (const name of ['compose', 'sent', 'overview', 'lists']) {
        await openTab(page, name);
        if (name === 'sent') await page.waitForSelector('#sent-rows tr');
        if (name === 'overview') await page.waitForSelector('#chart g.series');
        await shot(page, `${name}-${width}`);
        if (name === 'overview' && width === 1366) await docsShot(page, 'web-overview.png');
        await assertFits(page, `${name} at ${width}`);
      }
      await openTab(page, 'sent');
      if (width === 1366) {
        const inView = await page.$$eval('#sent-rows tr', (rows) =>
          rows.filter((row) => row.getBoundingClientRect().bottom <= window.innerHeight).length);
        assert.ok(inView >= 25, `${inView} rows in view`);
      }
      const record = page.waitForResponse((r) => r.url().includes('/api/sent/'));
      await page.click('#sent-rows tr >> nth=1');
      await record;
      await page.waitForSelector('#sent-detail:not(.hidden)');
      await page.waitForTimeout(150);
      await shot(page, `message-${width}`);
      if (width === 1366) await docsShot(page, 'web-details.png');
      await assertFits(page, `a message at ${width}`);
      await page.click('#detail-back');
      await openTab(page, 'overview');
      await page.click('#overview-batches tbody tr >> nth=0');
      await page.waitForSelector('#batch-head:not(.hidden)');
      await page.waitForTimeout(300);
      await shot(page, `batch-${width}`);
      await assertFits(page, `a batch at ${width}`);
      await page.selectOption('#sent-batch', '');
    }
    // The chart's text keeps a readable size on a phone.
    await page.setViewportSize({ width: 360, height: 800 });
    await openTab(page, 'overview');
    const size = await page.$eval('#chart text', (node) => node.getBoundingClientRect().height);
    assert.ok(size >= 10, `chart text ${size} px high`);
  },

  // Regions, texts and colours of the page as it loads.
  async layout(page) {
    assert.equal(await page.title(), 'Postwick');
    assert.equal(await page.textContent('h1'), '📬 Postwick');
    assert.equal(await style(page, 'body', 'backgroundColor'), 'rgb(10, 10, 10)');
    assert.equal(await style(page, 'body', 'color'), 'rgb(224, 224, 224)');
    assert.equal(await style(page, '.container', 'maxWidth'), '900px');
    assert.deepEqual(await page.$$eval('.tab', (tabs) => tabs.map((t) => t.textContent)),
      ['Compose', 'Sent', 'Overview', 'Lists']);
    assert.equal(await style(page, '#tab-compose', 'color'), 'rgb(255, 255, 255)');
    assert.equal(await style(page, '#tab-compose', 'borderBottomColor'), ACCENT);
    assert.equal(await style(page, '#tab-sent', 'color'), 'rgb(136, 136, 136)');
    assert.ok(await page.isVisible('#compose'));
    assert.ok(!(await page.isVisible('#sent')));
    assert.ok(!(await page.isVisible('#toast')));

    const fields = await page.$$eval('#send-form .field', (nodes) => nodes.map((node) => {
      const control = node.querySelector('input, textarea, select');
      return [node.querySelector('label').textContent, control.id, control.placeholder];
    }));
    assert.deepEqual(fields.map(([label, id]) => [label, id]), [
      ['Template (optional)', 'template'],
      ['To (comma-separated)', 'to'],
      ['Cc (optional, comma-separated)', 'cc'],
      ['Reply-To (optional)', 'reply_to'],
      ['Subject', 'subject'],
      ['Body (plain text)', 'body'],
      ['HTML Body (optional, for rich formatting)', 'html_body'],
      ['Attachments', 'attachments'],
      ['From Domain (optional)', 'from_domain'],
      ['Relay Host (optional)', 'relay_host'],
      ['Webhook URL (optional)', 'webhook_url'],
    ]);
    const placeholder = Object.fromEntries(fields.map(([, id, text]) => [id, text]));
    assert.equal(placeholder.subject, 'File from postwick');
    assert.equal(placeholder.body, 'Optional message...');
    assert.match(placeholder.html_body, /^<h1>Hello<\/h1><p>Rich HTML email\.\.\.<\/p>$/);
    // The rarely needed three wait under "More options".
    assert.ok(!(await page.isVisible('#relay_host')));
    await page.click('#more-options summary');
    assert.ok(await page.isVisible('#relay_host'));
    await page.click('#more-options summary');
    // Who the mail goes out as, from the configuration; Send in view.
    assert.match(await page.textContent('#sending-as'), /^Sending as \S+@\S+/);
    const sendBottom = await page.$eval('#send-button', (node) =>
      node.getBoundingClientRect().bottom);
    assert.ok(sendBottom <= 900, `Send ends at ${sendBottom} px`);
    assert.ok(await page.$eval('#to', (node) => node.required));
    assert.equal(await style(page, '#body', 'resize'), 'vertical');
    assert.equal(await style(page, '#body', 'minHeight'), '120px');
    assert.equal(await style(page, '#to', 'backgroundColor'), 'rgb(26, 26, 26)');
    assert.equal(await style(page, '#to', 'borderRadius'), '6px');
    assert.equal(await style(page, 'label', 'color'), 'rgb(136, 136, 136)');
    await page.focus('#subject');
    assert.equal(await style(page, '#subject', 'borderTopColor'), ACCENT);

    assert.equal(await page.textContent('#drop-zone'), '📎 Drop files here or click to browse');
    assert.equal(await style(page, '#drop-zone', 'borderTopStyle'), 'dashed');
    assert.equal(await style(page, '#drop-zone', 'borderTopWidth'), '2px');
    assert.equal(await style(page, '#drop-zone', 'borderTopColor'), 'rgb(51, 51, 51)');
    assert.equal(await style(page, '#drop-zone', 'borderRadius'), '8px');
    assert.equal(await page.textContent('#send-button'), 'Send');
    assert.equal(await style(page, '#send-button', 'backgroundColor'), ACCENT);
    await page.hover('#send-button');
    assert.equal(await style(page, '#send-button', 'backgroundColor'), 'rgb(37, 99, 235)');
    await page.hover('#drop-zone');
    assert.equal(await style(page, '#drop-zone', 'borderTopColor'), ACCENT);
    await page.mouse.move(0, 0);
    await shot(page, 'compose');

    // The tabs by keyboard: arrows move and choose, wrapping; Home and End.
    assert.deepEqual(await page.$$eval('[role="tab"]', (tabs) =>
      tabs.map((t) => [t.id, t.getAttribute('aria-selected'), t.tabIndex])), [
      ['tab-compose', 'true', 0], ['tab-sent', 'false', -1], ['tab-overview', 'false', -1],
      ['tab-lists', 'false', -1]]);
    await page.focus('#tab-compose');
    const selected = () => page.evaluate(() => [document.activeElement.id,
      document.querySelector('[aria-selected="true"]').id,
      document.querySelector('.panel.active').id]);
    for (const [key, tab, panel] of [['ArrowRight', 'tab-sent', 'sent'],
      ['ArrowRight', 'tab-overview', 'overview'], ['End', 'tab-lists', 'lists'],
      ['ArrowRight', 'tab-compose', 'compose'], ['ArrowLeft', 'tab-lists', 'lists'],
      ['Home', 'tab-compose', 'compose']]) {
      await page.keyboard.press(key);
      assert.deepEqual(await selected(), [tab, tab, panel], key);
    }
    // Every field of every tab has its label.
    assert.deepEqual(await page.$$eval('input, select, textarea', (nodes) =>
      nodes.filter((node) => node.labels.length === 0).map((node) => node.id)), []);
    // Focus shows.
    assert.equal(await style(page, '#tab-compose', 'outlineStyle'), 'solid');
    await page.keyboard.press('Tab');
    assert.notEqual(await page.evaluate(() => document.activeElement.id), 'tab-sent');
  },

  // Files added through the chooser and by dropping, listed, removed.
  async files(page) {
    const markup = '<img src=x onerror=alert(1)>.txt';
    const chooser = page.waitForEvent('filechooser');
    await page.click('#drop-zone');
    const picker = await chooser;
    assert.ok(picker.isMultiple());
    await picker.setFiles([join(FILES_DIR, 'notes.txt'), join(FILES_DIR, markup)]);
    assert.deepEqual(await fileRows(page), [['notes.txt', '1KB'], [markup, '0KB']]);
    // The chooser is cleared, so the same file can be chosen again.
    assert.equal(await page.$eval('#attachments', (node) => node.value), '');
    assert.ok(!(await page.isVisible('#drop-zone')));
    assert.equal(await page.$$eval('#file-list img', (nodes) => nodes.length), 0);
    await page.click('.file-remove >> nth=1');
    await page.click('.file-remove >> nth=0');
    assert.ok(await page.isVisible('#drop-zone'));

    await dropFiles(page, [['report.pdf', 2621440], ['exact.bin', 1048576]]);
    assert.ok(!(await page.isVisible('#drop-zone')));
    await page.setInputFiles('#attachments', [join(FILES_DIR, 'notes.txt'),
      join(FILES_DIR, 'notes.txt')]);
    assert.deepEqual(await fileRows(page), [
      ['report.pdf', '2.5MB'],
      ['exact.bin', '1024KB'],
      ['notes.txt', '1KB'],
      ['notes.txt', '1KB'],
    ]);
    assert.equal(await page.textContent('.file-row .file-icon'), '📎 ');
    assert.equal(await page.textContent('.file-remove'), '×');
    assert.equal(await style(page, '.file-remove', 'color'), ERROR);
    assert.equal(await style(page, '.file-size', 'color'), 'rgb(136, 136, 136)');
    await shot(page, 'compose-files');

    await page.click('.file-remove >> nth=1');
    assert.deepEqual((await fileRows(page)).map(([name]) => name),
      ['report.pdf', 'notes.txt', 'notes.txt']);
    for (let i = 0; i < 3; i++) await page.click('.file-remove >> nth=0');
    assert.deepEqual(await fileRows(page), []);
    assert.ok(await page.isVisible('#drop-zone'));
  },

  // Dragging over the zone highlights it until the drag leaves.
  async dragHighlight(page) {
    await page.dispatchEvent('#drop-zone', 'dragover');
    assert.equal(await style(page, '#drop-zone', 'borderTopColor'), ACCENT);
    assert.equal(await style(page, '#drop-zone', 'color'), ACCENT);
    await shot(page, 'drop-zone-highlight');
    await page.dispatchEvent('#drop-zone', 'dragleave');
    assert.equal(await style(page, '#drop-zone', 'borderTopColor'), 'rgb(51, 51, 51)');
  },

  // A send that the endpoint answers with an error: the multipart body as the
  // page builds it, the busy button, the error toast and the form kept.
  async sendError(page) {
    await page.fill('#to', 'ann@example.com, bob@example.com');
    await page.fill('#body', 'See attached.');
    await dropFiles(page, [['a.txt', 10], ['b.txt', 20]]);
    let busy;
    await page.route('**/api/send', async (route) => {
      busy = await page.$eval('#send-button', (node) => [node.textContent, node.disabled]);
      await route.continue();
    });
    const posted = page.waitForRequest('**/api/send');
    await page.click('#send-button');
    const request = await posted;
    await page.waitForSelector('#toast.show');
    assert.deepEqual(busy, ['Sending...', true]);
    assert.equal(request.method(), 'POST');
    assert.deepEqual(multipartFields(request), {
      fields: [['to', 'ann@example.com, bob@example.com'], ['subject', 'File from postwick'],
        ['body', 'See attached.'], ['html_body', ''], ['from_domain', ''], ['relay_host', ''],
        ['webhook_url', ''], ['cc', ''], ['reply_to', '']],
      files: [['attachments', 'a.txt', 10], ['attachments', 'b.txt', 20]],
    });
    // The service's SMTP server refuses connections.
    assert.equal(await page.textContent('#toast-text'),
      'connecting to 127.0.0.1:1: Connection refused');
    assert.equal(await style(page, '#toast', 'backgroundColor'), ERROR);
    assert.equal(await style(page, '#toast', 'color'), 'rgb(255, 255, 255)');
    assert.equal(await style(page, '#toast', 'position'), 'fixed');
    assert.equal(await style(page, '#toast', 'bottom'), '32px');
    assert.equal(await style(page, '#toast', 'right'), '32px');
    assert.equal(await style(page, '#toast', 'paddingLeft'), '24px');
    assert.equal(await style(page, '#toast', 'paddingTop'), '16px');
    assert.deepEqual(await page.$eval('#send-button', (node) => [node.textContent, node.disabled]),
      ['Send', false]);
    assert.equal(await page.inputValue('#to'), 'ann@example.com, bob@example.com');
    assert.equal((await fileRows(page)).length, 2);
    await shot(page, 'toast-error');
    // An error stays until it is dismissed.
    await page.waitForTimeout(3500);
    assert.ok(await page.isVisible('#toast'));
    await page.click('#toast-close');
    assert.ok(!(await page.isVisible('#toast')));
  },

  // A real send: the success toast, then an empty form and file list.
  async sendSuccess(page) {
    await page.fill('#to', 'ann@x.test, bob@y.test');
    await page.fill('#subject', 'From the page');
    await page.fill('#body', 'Two files.');
    await page.fill('#cc', 'cy@z.test');
    await page.fill('#reply_to', 'desk@x.test');
    // A script and a remote picture that the message view must neither run nor load.
    await page.fill('#html_body', '<p class="greeting">Two files.</p>' +
      '<script>fetch("/api/metrics")</script><img src="https://remote.example/logo.png">');
    await dropFiles(page, [['a.txt', 10]]);
    await page.setInputFiles('#attachments', [join(FILES_DIR, 'notes.txt')]);
    await page.click('#send-button');
    await page.waitForSelector('#toast.show');
    assert.equal(await page.textContent('#toast-text'), '✓ Sent to ann@x.test, bob@y.test');
    assert.equal(await style(page, '#toast', 'backgroundColor'), SUCCESS);
    await shot(page, 'toast-success');
    for (const id of ['to', 'cc', 'reply_to', 'subject', 'body', 'html_body', 'from_domain',
      'relay_host', 'webhook_url']) {
      assert.equal(await page.inputValue(`#${id}`), '', id);
    }
    assert.deepEqual(await fileRows(page), []);
    assert.ok(await page.isVisible('#drop-zone'));
    assert.deepEqual(await page.$eval('#send-button', (node) => [node.textContent, node.disabled]),
      ['Send', false]);
    // Hidden 3 s after it was shown.
    await page.waitForSelector('#toast', { state: 'hidden', timeout: 4000 });

    // The message as sent: its headers, its HTML in the frame, the names the
    // recipient saw; nothing the HTML asks for is fetched.
    // The browser may announce a request that the frame's policy then blocks:
    // none may get an answer.
    const answered = [];
    page.on('response', (response) => answered.push(response.url()));
    await openTab(page, 'sent');
    await page.waitForSelector('#sent-rows tr');
    const record = page.waitForResponse((r) => r.url().includes('/api/sent/'));
    await page.click('#sent-rows tr >> nth=0');
    await record;
    await page.waitForTimeout(500);
    const details = Object.fromEntries(await page.$$eval('#detail-fields dt', (nodes) =>
      nodes.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
    assert.equal(details.To, 'ann@x.test, bob@y.test');
    assert.equal(details.Cc, 'cy@z.test');
    assert.equal(details['Reply-To'], 'desk@x.test');
    assert.match(details.From, /@/);
    const token = (await page.textContent('.detail-token')).trim();
    assert.equal(details['Message-ID'], `<${token}@${details.From.split('@')[1]}>`);
    assert.equal(await page.textContent('#detail-text'), 'Two files.');
    assert.deepEqual(await page.$$eval('#detail-files li', (n) => n.map((li) => li.textContent)),
      ['a.txt 10 B', 'notes.txt 1.5 KiB']);
    assert.equal(await page.$eval('#detail-html', (frame) => frame.getAttribute('sandbox')), '');
    const srcdoc = await page.$eval('#detail-html', (frame) => frame.srcdoc);
    assert.ok(srcdoc.startsWith('<meta http-equiv="Content-Security-Policy" ' +
      'content="default-src \'none\';'), srcdoc);
    assert.ok(srcdoc.includes('<p class="greeting">Two files.</p><script>'), srcdoc);
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.equal(await frame.textContent('.greeting'), 'Two files.');
    assert.deepEqual(answered.filter((url) => /metrics|remote\.example|\/track\//.test(url)), []);
    const reports = page.frameReports.join('\n');
    assert.match(reports, /Blocked script execution in 'about:srcdoc'/);
    assert.match(reports, /Loading the image 'https:\/\/remote\.example\/logo\.png' violates/);
    assert.match(reports, /Loading the image '[^']*\/track\/open\/[0-9a-f]{32}' violates/);
    await shot(page, 'message-sent-from-the-page');
  },

  // A stored template chosen on Compose: its texts in the fields, a field for
  // each variable, and both sent with the form.
  async composeTemplate(page) {
    await page.waitForSelector('#template option[value="invoice"]', { state: 'attached' });
    await page.selectOption('#template', 'invoice');
    assert.equal(await page.inputValue('#subject'), 'Invoice {{.number}}');
    assert.equal(await page.inputValue('#body'), 'Dear {{.name}}');
    const vars = await page.$$eval('#template-vars .field', (nodes) => nodes.map((node) =>
      [node.querySelector('label').textContent, node.querySelector('label').htmlFor,
        node.querySelector('input').id, node.querySelector('input').required]));
    assert.deepEqual(vars, [['number', 'var-0', 'var-0', true], ['name', 'var-1', 'var-1', true]]);
    await page.fill('#to', 'ann@example.com');
    await page.fill('#var-0', '7');
    await page.fill('#var-1', 'Ann');
    let posted;
    await page.route('**/api/send', (route) => {
      posted = multipartFields(route.request());
      route.fulfill({ contentType: 'application/json', body: '{"ok":true,"to":"ann@example.com"}' });
    });
    await page.click('#send-button');
    await page.waitForSelector('#toast.show');
    const fields = Object.fromEntries(posted.fields);
    assert.equal(fields.template, 'invoice');
    assert.equal(fields.vars, 'number=7\r\nname=Ann');  // a form's lines end in CR LF
    assert.equal(fields.subject, 'Invoice {{.number}}');
    // Sent: the form and the variables' fields are cleared.
    assert.equal(await page.inputValue('#template'), '');
    assert.equal(await page.$$eval('#template-vars input', (n) => n.length), 0);
  },

  // A request that fails outright.
  async networkError(page) {
    await page.route('**/api/send', (route) => route.abort());
    await page.fill('#to', 'ann@example.com');
    await page.click('#send-button');
    await page.waitForSelector('#toast.show');
    assert.match(await page.textContent('#toast-text'), /^Network error: /);
    assert.equal(await style(page, '#toast', 'backgroundColor'), ERROR);
    assert.equal(await page.textContent('#send-button'), 'Send');
  },

  // The browser's own check of the required To field comes first.
  async toRequired(page) {
    let posted = false;
    page.on('request', (request) => {
      if (request.url().endsWith('/api/send')) posted = true;
    });
    await page.click('#send-button');
    await page.waitForTimeout(300);
    assert.ok(!posted);
    assert.ok(!(await page.isVisible('#toast')));
  },

  // The Sent tab with the history in the sent log written by the caller:
  // newest first, one row each, text as text.
  async sentHistory(page) {
    const loaded = page.waitForResponse('**/api/sent?*');
    await page.click('#tab-sent');
    await loaded;
    assert.ok(await page.isVisible('#sent'));
    assert.ok(!(await page.isVisible('#compose')));
    assert.equal(await style(page, '#tab-sent', 'color'), 'rgb(255, 255, 255)');
    await page.waitForSelector('#sent-rows tr');
    const rows = await page.$$eval('#sent-rows tr', (nodes) => nodes.map((row) =>
      [...row.children].map((cell) => cell.textContent)));
    assert.deepEqual(rows.map((cells) => cells.slice(1)), [
      ['carol@example.org', 'Secondcarol@example.org', 'failed', '0', '0', ''],
      ['ann@example.com +1', '<b>Quarterly</b> & <script>alert(1)</script>ann@example.com +1',
        'sent', '0', '0', ''],
    ]);
    const titles = await page.$$eval('#sent-rows tr', (nodes) => nodes.map((row) =>
      [row.children[0].title, row.children[3].title]));
    const local = (text) => page.evaluate((t) => new Date(t).toLocaleString(), text);
    assert.deepEqual(titles, [[await local('2025-02-01T08:00:00Z'), 'auth: refused'],
      [await local('2025-01-31T14:05:09+01:00'), '']]);
    assert.equal(await page.$$eval('#sent-table b, #sent-table script', (n) => n.length), 0);
    assert.equal(await style(page, '#sent-rows tr >> nth=1 >> .status-sent', 'color'), SUCCESS);
    assert.equal(await style(page, '#sent-rows tr >> nth=0 >> .status-failed', 'color'), ERROR);
    assert.equal(await page.textContent('#sent-range'), '1–2 (the oldest)');
    assert.ok(await page.$eval('#sent-older', (b) => b.disabled));
    await shot(page, 'sent');
    await page.click('#tab-compose');
    assert.ok(await page.isVisible('#compose'));
  },

  // Search, filters and pages over the generated history; a message opened
  // from the second page returns to it. EXPECT (JSON) holds what the caller
  // counted in the history.
  async searchPaging(page) {
    const expect = JSON.parse(process.env.EXPECT);
    await openTab(page, 'sent');
    await page.waitForSelector('#sent-rows tr');
    const subjects = () => page.$$eval('#sent-rows tr', (rows) =>
      rows.map((row) => row.querySelector('.row-subject').textContent));
    const tokens = () => page.$$eval('#sent-rows tr', (rows) => rows.length);
    assert.equal(await tokens(), 50);
    assert.deepEqual((await subjects()).slice(0, 3), expect.newest);
    assert.match(await page.textContent('#sent-rows tr >> nth=0 >> td >> nth=0'), /^\d+ min ago$/);
    assert.ok(await page.$eval('#sent-newer', (b) => b.disabled));
    const first = await subjects();

    let loaded = page.waitForResponse((r) => r.url().includes('before='));
    await page.click('#sent-older');
    await loaded;
    await page.waitForTimeout(100);
    assert.equal(await page.textContent('#sent-range'), '51–100');
    const second = await subjects();
    assert.deepEqual(second.slice(0, 3), expect.second);
    // Coming back from a message keeps the page and the place on it.
    await page.evaluate(() => window.scrollTo(0, 600));
    const scrolled = await page.evaluate(() => window.scrollY);
    await page.click('#sent-rows tr >> nth=20');
    await page.waitForSelector('#sent-detail:not(.hidden)');
    await page.click('#detail-back');
    assert.deepEqual(await subjects(), second);
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
    loaded = page.waitForResponse('**/api/sent?*');
    await page.click('#sent-newer');
    await loaded;
    await page.waitForTimeout(100);
    assert.deepEqual(await subjects(), first);

    const filter = async (action) => {
      const answered = page.waitForResponse('**/api/sent?*');
      await action();
      await answered;
      await page.waitForTimeout(100);
    };
    await filter(() => page.fill('#sent-q', 'ZAHLEN'));
    assert.equal(await tokens(), expect.search);
    assert.ok((await subjects()).every((text) => text.includes('Zahlen')));
    await filter(() => page.fill('#sent-q', 'no such thing'));
    assert.equal(await page.textContent('#sent-empty'), 'No message matches.');
    await filter(() => page.fill('#sent-q', ''));
    await filter(() => page.selectOption('#sent-status', 'failed'));
    assert.equal(await tokens(), expect.failed);
    assert.deepEqual(await page.$$eval('#sent-rows tr td:nth-child(4)', (n) =>
      [...new Set(n.map((td) => td.textContent))]), ['failed']);
    await filter(() => page.selectOption('#sent-status', ''));
    await filter(() => page.fill('#sent-since', expect.today));
    assert.equal(await tokens(), expect.todayCount);
    await filter(() => page.fill('#sent-since', ''));
    await filter(() => page.selectOption('#sent-batch', expect.batch));
    assert.equal(await tokens(), 15);
    assert.equal(await page.textContent('#batch-head .figure-value'), '15');
    await shot(page, 'sent-filtered');
  },

  // Both panels side by side in one picture, written to PANELS_SHOT: the
  // Compose panel filled in, and the Sent panel with the caller's history.
  async panels(page) {
    await page.fill('#to', 'ann@example.com, bob@example.org');
    await page.fill('#subject', 'Quarterly figures');
    await page.fill('#body', 'The figures for the third quarter are attached.');
    await dropFiles(page, [['figures-q3.xlsx', 48213], ['summary.pdf', 1258291]]);
    await page.evaluate(() => document.activeElement.blur());
    await page.mouse.move(0, 0);
    // Both pictures as tall as the longer panel, Compose.
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    await page.setViewportSize({ width: 1000, height });
    const compose = await page.screenshot();
    const loaded = page.waitForResponse('**/api/sent?*');
    await page.click('#tab-sent');
    await loaded;
    await page.waitForSelector('#sent-rows tr');
    const sent = await page.screenshot();

    // Laid out on a blank page of its own, outside the service's CSP.
    const sheet = await page.context().browser().newPage({ viewport: { width: 2016, height: 600 } });
    const image = (png) => `<img src="data:image/png;base64,${png.toString('base64')}">`;
    await sheet.setContent('<body style="margin:0; display:flex; gap:16px; ' +
      `align-items:flex-start; background:#333">${image(compose)}${image(sent)}</body>`);
    await sheet.screenshot({ path: process.env.PANELS_SHOT, fullPage: true });
  },

  // The Overview tab over the figures of /api/stats: the totals, the chart
  // drawn by the page itself and the last batches. DAYS (JSON) holds [date,
  // series, count] points the chart must show, TOTALS (JSON) the eight
  // totals' texts.
  async overview(page) {
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    const loaded = page.waitForResponse('**/api/stats?*');
    await page.click('#tab-overview');
    await loaded;
    await page.waitForSelector('#chart g.series');
    assert.ok(await page.isVisible('#overview'));
    assert.ok(!(await page.isVisible('#compose')));
    const totals = await page.$$eval('#totals .figure', (nodes) => nodes.map((node) =>
      [node.querySelector('.figure-label').textContent,
        node.querySelector('.figure-value').textContent]));
    assert.deepEqual(totals, JSON.parse(process.env.TOTALS));
    const series = () => page.$$eval('#chart g.series', (groups) => groups.map((group) =>
      [group.dataset.series, group.querySelectorAll('rect, circle').length,
        (group.querySelector('polyline')?.getAttribute('points') || '').split(' ').length]));
    assert.deepEqual(await series(), [['sends', 30, 1], ['opens', 30, 30], ['clicks', 30, 30]]);
    const titles = await page.$$eval('#chart title', (nodes) => nodes.map((n) => n.textContent));
    for (const [date, name, count] of JSON.parse(process.env.DAYS)) {
      assert.ok(titles.includes(`${date}: ${count} ${name}`), `${date} ${name} ${count}`);
    }
    // Sends as bars; opens and clicks as lines of their own colours, the
    // clicks dashed and narrower on top, so that both show where they meet.
    assert.equal(await style(page, '#chart .series-sends rect', 'fill'), ACCENT);
    assert.equal(await style(page, '#chart .series-opens polyline', 'stroke'), SUCCESS);
    assert.equal(await style(page, '#chart .series-clicks polyline', 'strokeDasharray'), '5px, 3px');
    assert.deepEqual(await page.$$eval('#chart g.series', (g) => g.map((n) => n.dataset.series)),
      ['sends', 'opens', 'clicks']);
    // A single busy day is one bar, not a ramp from the day before.
    const bars = await page.$$eval('#chart .series-sends rect', (nodes) =>
      nodes.map((n) => Number(n.getAttribute('height'))));
    assert.equal(bars.filter((h) => h > 0).length, 2);

    const answered = page.waitForResponse('**/api/stats?days=7');
    await page.click('.range [data-days="7"]');
    await answered;
    await page.waitForTimeout(100);
    assert.deepEqual(await series(), [['sends', 7, 1], ['opens', 7, 7], ['clicks', 7, 7]]);
    assert.equal(await page.getAttribute('.range [data-days="7"]', 'aria-pressed'), 'true');
    assert.ok(requests.every((url) => url.startsWith(BASE_URL + '/')), requests.join(' '));
    await page.click('.range [data-days="30"]');
    await page.waitForTimeout(300);

    // The last batches, each opening its page: its figures and its messages.
    const batches = await page.$$eval('#overview-batches tbody tr', (rows) => rows.map((row) =>
      [...row.children].slice(1).map((cell) => cell.textContent)));
    assert.deepEqual(batches, [['s', '2', '2', '0', '1', '1']]);
    await shot(page, 'overview');
    const listed = page.waitForResponse((r) => r.url().includes('batch=b1'));
    await page.click('#overview-batches tbody tr');
    await listed;
    await page.waitForTimeout(100);
    assert.ok(await page.isVisible('#batch-head'));
    assert.equal(await page.$$eval('#sent-rows tr', (rows) => rows.length), 2);
    assert.equal(await page.getAttribute('#tab-sent', 'aria-selected'), 'true');
    await page.click('#tab-compose');
    assert.ok(!(await page.isVisible('#overview')));
  },

  // A row opens the record in full, as /api/sent/<token> answers it; a row
  // without a token shows the list's copy. Text stays text.
  async sentDetails(page) {
    const loaded = page.waitForResponse('**/api/sent?*');
    await page.click('#tab-sent');
    await loaded;
    await page.waitForSelector('#sent-rows tr');
    const fetched = page.waitForResponse('**/api/sent/0123456789abcdef0123456789abcdef');
    await page.click('#sent-rows tr >> nth=1');
    await fetched;
    await page.waitForTimeout(100);
    assert.ok(!(await page.isVisible('#sent-list')));
    const fields = async (list) => page.$$eval(`${list} dt`, (nodes) => nodes.map((dt) =>
      [dt.textContent, dt.nextElementSibling.textContent]));
    const local = (text) => page.evaluate((t) => new Date(t).toLocaleString(), text);
    assert.equal(await page.textContent('#detail-subject'),
      '<b>Quarterly</b> & <script>alert(1)</script>');
    assert.deepEqual(await fields('#detail-fields'), [
      ['To', 'ann@example.com, bob@example.com'],
      ['Subject', '<b>Quarterly</b> & <script>alert(1)</script>'],
      ['Date', await local('2025-01-31T14:05:09+01:00')],
      ['Status', 'sent'],
      ['Batch', 'b-2025-01-31'],
      ['Token', '0123456789abcdef0123456789abcdef'],
    ]);
    assert.deepEqual(await fields('#detail-tracking'), [
      ['Opens', `3 (2 unique), last ${await local('2025-02-02T09:00:00+01:00')}`],
      ['Clicks', `4, first ${await local('2025-02-01T10:00:00+01:00')}`],
      ['Links', 'https://a.example/'],
      ['Bounce', 'none'],
      ['Webhook', 'sent after 2 attempt(s): https://hooks.example.com/x'],
    ]);
    assert.deepEqual(await page.$$eval('#detail-files li', (n) => n.map((li) => li.textContent)),
      ['figures.xlsx', '<img src=x onerror=alert(1)>.pdf']);
    assert.ok(!(await page.isVisible('#detail-html-box')));
    assert.equal(await page.$$eval('#sent-detail b, #sent-detail script, #sent-detail img',
      (n) => n.length), 0);
    assert.equal(await style(page, '#detail-fields .status-sent', 'color'), SUCCESS);
    await shot(page, 'sent-details');

    await page.click('#detail-back');
    assert.ok(await page.isVisible('#sent-list'));
    assert.ok(!(await page.isVisible('#sent-detail')));
    await page.click('#sent-rows tr >> nth=0');
    const failed = Object.fromEntries([...await fields('#detail-fields'),
      ...await fields('#detail-tracking')]);
    assert.equal(failed.Status, 'failed');
    assert.equal(failed.Error, 'auth: refused');
    assert.equal(failed.Bounce, `1, last ${await local('2025-02-01T09:00:00Z')}`);
    assert.equal(failed['Soft bounces'], `2, last ${await local('2025-01-20T09:00:00Z')}`);
    assert.equal(failed['Bounce status'], '5.1.1: 550 5.1.1 <carol@example.org>: user unknown');
    assert.equal(failed.Complaint, await local('2025-02-02T09:00:00Z'));
    assert.equal(failed.Webhook, 'none');
    assert.equal(await page.textContent('#detail-files'), 'none');
    assert.equal(await style(page, '#detail-fields .status-failed', 'color'), ERROR);
    // Clicking the tab again shows the list.
    await page.click('#tab-sent');
    assert.ok(await page.isVisible('#sent-list'));
  },

  // A batch from a list: the stored template chosen, the preview (columns,
  // invalid and suppressed rows, the first message as text), then start,
  // stop, resume and the end, watched live through the event stream.
  async lists(page) {
    const names = page.waitForResponse('**/api/templates?*');
    await page.click('#tab-lists');
    await names;
    assert.ok(await page.isVisible('#lists'));
    assert.ok(!(await page.isVisible('#batch-progress')));
    assert.deepEqual(await page.$$eval('#batch-template option', (o) => o.map((n) => n.value)),
      ['', 'welcome']);
    await page.setInputFiles('#batch-recipients', join(FILES_DIR, 'list.csv'));
    await page.selectOption('#batch-template', 'welcome');
    // The template's texts, read-only, in place of the fields for its own.
    assert.ok(!(await page.isVisible('#batch-subject')));
    assert.deepEqual(await page.$$eval('#batch-template-fields dt', (nodes) => nodes.map((dt) =>
      [dt.textContent, dt.nextElementSibling.textContent])), [
      ['Subject', 'Welcome {{.name}}'], ['Body', 'Hello {{.name}}, see you at {{.event}}']]);
    await page.fill('#batch-vars', 'event=Open day');
    const previewed = page.waitForResponse('**/api/batches/preview');
    await page.click('#batch-preview-button');
    await previewed;
    await page.waitForSelector('#batch-preview:not(.hidden)');
    assert.equal(await page.textContent('#preview-summary'), '7 rows: 5 valid, 1 invalid, ' +
      '1 duplicate, 1 suppressed, 0 already reached. 4 messages will go.');
    assert.equal(await page.textContent('#preview-columns'), 'Columns: email, name');
    assert.deepEqual(await page.$$eval('#preview-invalid li', (n) => n.map((li) => li.textContent)),
      ['Row 3 (not an address): invalid address "not an address"']);
    assert.equal(await page.textContent('#preview-suppressed'), 'Suppressed, not sent: zed@x.test');
    const message = await page.$$eval('#preview-message dt', (nodes) => nodes.map((dt) =>
      [dt.textContent, dt.nextElementSibling.textContent]));
    assert.deepEqual(message, [['To', 'ann@x.test'], ['Subject', 'Welcome <b>Ann</b>'],
      ['Body', 'Hello <b>Ann</b>, see you at Open day']]);
    assert.equal(await page.$$eval('#lists b', (n) => n.length), 0);

    const started = page.waitForResponse('**/api/batches');
    await page.click('#batch-start');
    await started;
    await page.waitForFunction(() =>
      document.querySelector('#batch-state').textContent === 'running' &&
      Number(document.querySelector('[data-figure="sent"] .figure-value').textContent) >= 1);
    // While it runs: its panel above the form, and no second start.
    assert.ok(await page.$eval('#batch-start', (b) => b.disabled));
    const [panelTop, formTop] = await page.evaluate(() => ['#batch-progress', '#batch-form']
      .map((id) => document.querySelector(id).getBoundingClientRect().top));
    assert.ok(panelTop < formTop);
    await page.click('#batch-stop');
    await page.waitForFunction(() =>
      document.querySelector('#batch-state').textContent.startsWith('stopped'));
    assert.equal(await page.textContent('#batch-state'), 'stopped (stopped from the page)');
    assert.ok(await page.isVisible('#batch-resume-button'));
    assert.ok(!(await page.isVisible('#batch-stop')));
    await page.click('#batch-resume-button');
    await page.waitForFunction(() =>
      document.querySelector('#batch-state').textContent === 'done', null, { timeout: 30000 });
    const figures = await page.$$eval('#batch-figures .figure', (nodes) => nodes.map((node) =>
      [node.dataset.figure, node.querySelector('.figure-value').textContent]));
    // The batch's own figures across the stop: every message it sent; the
    // invalid row and the duplicate skipped.
    assert.deepEqual(figures, [['rows', '7'], ['sent', '4'], ['failed', '0'], ['deferred', '0'],
      ['skipped', '2'], ['suppressed', '1'], ['already_reached', '0']]);
    assert.ok(!(await page.$eval('#batch-start', (b) => b.disabled)));
    // The same as the history holds for it.
    const id = await page.textContent('#batch-id');
    const records = await page.evaluate(async (batch) =>
      (await fetch(`/api/sent?batch=${batch}&limit=500`)).json(), id);
    assert.deepEqual(records.map((r) => r.status), ['sent', 'sent', 'sent', 'sent']);
    await page.waitForSelector('#lists-batches tbody tr[data-batch]');
    assert.deepEqual(await page.$$eval(`#lists-batches tr[data-batch="${id}"] td`, (cells) =>
      cells.slice(2, 4).map((td) => td.textContent)), ['4', '4']);
    assert.equal(await page.evaluate(() => localStorage.getItem('postwick-batch')), null);
    await page.waitForSelector('#toast', { state: 'hidden', timeout: 4000 });
    await shot(page, 'lists');
    if (process.env.LISTS_SHOT) {
      await page.mouse.move(0, 0);
      await page.screenshot({ path: process.env.LISTS_SHOT, fullPage: true });
    }

    // Another message to the same list is held back, in the page's words,
    // until one of the two choices is made; skipping sends to nobody.
    const firstId = await page.textContent('#batch-id');
    await page.fill('#batch-vars', 'event=Open night');
    const again = page.waitForResponse('**/api/batches/preview');
    await page.click('#batch-preview-button');
    await again;
    await page.waitForTimeout(100);
    assert.match(await page.textContent('#preview-summary'),
      /, 4 already reached\. 0 messages will go\.$/);
    const refused = page.waitForResponse('**/api/batches');
    await page.click('#batch-start');
    assert.equal((await refused).status(), 409);
    await page.waitForSelector('#batch-reached:not(.hidden)');
    const refusal = await page.textContent('#batch-reached-text');
    assert.match(refusal, /^4 of these recipients got batch [0-9a-f]{16} \("Welcome [^"]+"\) /);
    assert.ok(!refusal.includes('--'));
    assert.ok(await page.isVisible('#batch-reached-again'));
    const skipping = page.waitForResponse('**/api/batches');
    await page.click('#batch-reached-resume');
    assert.equal((await skipping).status(), 200);
    assert.ok(!(await page.isVisible('#batch-reached')));
    await page.waitForFunction((id) =>
      document.querySelector('#batch-id').textContent !== id &&
      document.querySelector('#batch-state').textContent === 'done', firstId, { timeout: 30000 });
    assert.equal(await page.textContent('[data-figure="sent"] .figure-value'), '0');
    assert.equal(await page.textContent('[data-figure="already_reached"] .figure-value'), '4');
  },

  // The unsubscribe page of a message, on a phone and on a desktop, in either
  // scheme: whose it is and whom from, masked, in the service's look.
  async unsubscribePage(page) {
    for (const width of [360, 1366]) {
      await page.setViewportSize({ width, height: 700 });
      await page.goto(`${BASE_URL}/u/${process.env.TOKEN}`);
      assert.equal(await page.textContent('h1'), 'Unsubscribe');
      assert.match(await page.textContent('.who'), /^Messages from \S+@\S+ to a\*\*\*@example\.org$/);
      assert.equal(await style(page, 'button', 'backgroundColor'), ACCENT);
      await assertFits(page, `the unsubscribe page at ${width}`);
      await shot(page, `unsubscribe-${width}`);
    }
  },

  // Off loopback: without the token nothing; the banner's address trades it
  // for a cookie that scripts cannot read, and the page then works.
  async accessToken(page) {
    assert.equal(await page.textContent('body'), 'access token required\n');
    const history = page.waitForResponse('**/api/sent?*');
    await page.goto(`${BASE_URL}/?token=${process.env.ACCESS_TOKEN}`, { waitUntil: 'load' });
    assert.equal(page.url(), BASE_URL + '/');
    assert.equal(await page.title(), 'Postwick');
    assert.equal((await history).status(), 200);
    const [cookie] = await page.context().cookies();
    assert.deepEqual([cookie.name, cookie.value, cookie.httpOnly, cookie.sameSite],
      ['postwick_token', process.env.ACCESS_TOKEN, true, 'Strict']);
    assert.equal(await page.evaluate(() => document.cookie), '');
    await page.click('#tab-sent');
    await page.waitForSelector('#sent-empty:not(.hidden)');
    assert.equal(await page.textContent('#sent-empty'), 'No sent emails yet.');
  },

  // A history that cannot be loaded leaves the panel as it was, silently.
  async sentUnavailable(page) {
    // The load at start-up found an empty log.
    await page.click('#tab-sent');
    await page.waitForSelector('#sent-empty:not(.hidden)');
    assert.equal(await page.textContent('#sent-empty'), 'No sent emails yet.');
    await page.route('**/api/sent?*', (route) => route.fulfill({ status: 500, body: 'broken\n' }));
    const failed = page.waitForResponse('**/api/sent?*');
    await page.click('#tab-sent');
    await failed;
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('#sent-empty'), 'No sent emails yet.');
    assert.equal(await page.$$eval('#sent-rows tr', (rows) => rows.length), 0);
    assert.ok(!(await page.isVisible('#toast')));
  },
};

async function main() {
  const name = process.argv[2];
  const scenario = scenarios[name];
  if (!scenario) throw new Error(`unknown scenario ${name}`);
  mkdirSync(SHOT_DIR, { recursive: true });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1000, height: 900 },
      colorScheme: process.env.COLOR_SCHEME || 'dark' });
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    // What a message's HTML tries in its frame is blocked there, and told:
    // those reports are the scenario's to look at.
    page.frameReports = [];
    page.on('console', (message) => {
      if (message.location().url === 'about:srcdoc') {
        page.frameReports.push(message.text());
      } else if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) {
        problems.push(`console: ${message.text()}`);
      }
    });
    await page.goto(BASE_URL + '/', { waitUntil: 'networkidle' });
    await scenario(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

main().then(
  () => console.log('ok'),
  (error) => {
    console.error(error.stack || String(error));
    process.exitCode = 1;
  });
