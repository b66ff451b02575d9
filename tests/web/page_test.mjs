// Drives the served page in Debian's chromium through playwright-core.
//
//   node page_test.mjs SCENARIO
//
// Environment: BASE_URL (the running service), SHOT_DIR (where screenshots
// go), FILES_DIR (files to attach), PANELS_SHOT (the picture of both panels),
// OVERVIEW_SHOT, DETAILS_SHOT and LISTS_SHOT (pictures of the Overview tab,
// of one record and of the Lists tab). Exits 0 when the scenario passed; on failure prints the assertion
// and exits 1. Every scenario also fails on any script
// error or Content-Security-Policy violation in the page.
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

const scenarios = {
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
      const control = node.querySelector('input, textarea');
      return [node.querySelector('label').textContent, control.id, control.placeholder];
    }));
    assert.deepEqual(fields.map(([label, id]) => [label, id]), [
      ['To (comma-separated)', 'to'],
      ['Subject', 'subject'],
      ['Body (plain text)', 'body'],
      ['HTML Body (optional, for rich formatting)', 'html_body'],
      ['From Domain (optional)', 'from_domain'],
      ['Relay Host (optional)', 'relay_host'],
      ['Webhook URL (optional)', 'webhook_url'],
      ['Attachments', 'attachments'],
    ]);
    assert.equal(fields[1][2], 'File from postwick');
    assert.equal(fields[2][2], 'Optional message...');
    assert.match(fields[3][2], /^<h1>Hello<\/h1><p>Rich HTML email\.\.\.<\/p>$/);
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
        ['webhook_url', '']],
      files: [['attachments', 'a.txt', 10], ['attachments', 'b.txt', 20]],
    });
    // The service's SMTP server refuses connections.
    assert.equal(await page.textContent('#toast'),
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
    // Hidden 3 s after it was shown.
    await page.waitForSelector('#toast', { state: 'hidden', timeout: 4000 });
  },

  // A real send: the success toast, then an empty form and file list.
  async sendSuccess(page) {
    await page.fill('#to', 'ann@x.test, bob@y.test');
    await page.fill('#subject', 'From the page');
    await page.fill('#body', 'Two files.');
    await page.fill('#html_body', '<p>Two files.</p>');
    await dropFiles(page, [['a.txt', 10]]);
    await page.setInputFiles('#attachments', [join(FILES_DIR, 'notes.txt')]);
    await page.click('#send-button');
    await page.waitForSelector('#toast.show');
    assert.equal(await page.textContent('#toast'), '✓ Sent to ann@x.test, bob@y.test');
    assert.equal(await style(page, '#toast', 'backgroundColor'), SUCCESS);
    await shot(page, 'toast-success');
    for (const id of ['to', 'subject', 'body', 'html_body', 'from_domain', 'relay_host',
      'webhook_url']) {
      assert.equal(await page.inputValue(`#${id}`), '', id);
    }
    assert.deepEqual(await fileRows(page), []);
    assert.ok(await page.isVisible('#drop-zone'));
    assert.deepEqual(await page.$eval('#send-button', (node) => [node.textContent, node.disabled]),
      ['Send', false]);
  },

  // A request that fails outright.
  async networkError(page) {
    await page.route('**/api/send', (route) => route.abort());
    await page.fill('#to', 'ann@example.com');
    await page.click('#send-button');
    await page.waitForSelector('#toast.show');
    assert.match(await page.textContent('#toast'), /^Network error: /);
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

  // The Sent tab with the history in the sent log written by the caller.
  async sentHistory(page) {
    const loaded = page.waitForResponse('**/api/sent');
    await page.click('#tab-sent');
    await loaded;
    assert.ok(await page.isVisible('#sent'));
    assert.ok(!(await page.isVisible('#compose')));
    assert.equal(await style(page, '#tab-sent', 'color'), 'rgb(255, 255, 255)');
    await page.waitForSelector('.card');
    const cards = await page.$$eval('.card', (nodes) => nodes.map((node) =>
      [...node.children].map((child) => child.textContent)));
    assert.deepEqual(cards, [
      ['ann@example.com,bob@example.com', '<b>Quarterly</b> & <script>alert(1)</script>',
        '2025-01-31T14:05:09+01:00 sent'],
      ['carol@example.org', 'Second', '2025-02-01T08:00:00Z failed'],
    ]);
    assert.equal(await page.$$eval('#sent-list b, #sent-list script', (n) => n.length), 0);
    assert.equal(await style(page, '.card-to', 'color'), ACCENT);
    assert.equal(await style(page, '.card', 'backgroundColor'), 'rgb(26, 26, 26)');
    assert.equal(await style(page, '.card >> nth=0 >> .status-sent', 'color'), SUCCESS);
    assert.equal(await style(page, '.card >> nth=1 >> .status-failed', 'color'), ERROR);
    await shot(page, 'sent');
    await page.click('#tab-compose');
    assert.ok(await page.isVisible('#compose'));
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
    const loaded = page.waitForResponse('**/api/sent');
    await page.click('#tab-sent');
    await loaded;
    await page.waitForSelector('.card');
    const sent = await page.screenshot();

    // Laid out on a blank page of its own, outside the service's CSP.
    const sheet = await page.context().browser().newPage({ viewport: { width: 2016, height: 600 } });
    const image = (png) => `<img src="data:image/png;base64,${png.toString('base64')}">`;
    await sheet.setContent('<body style="margin:0; display:flex; gap:16px; ' +
      `align-items:flex-start; background:#333">${image(compose)}${image(sent)}</body>`);
    await sheet.screenshot({ path: process.env.PANELS_SHOT, fullPage: true });
  },

  // The Overview tab over the figures of /api/stats: the totals, and the chart
  // drawn by the page itself. DAYS (JSON) holds [date, series, count] points
  // the chart must show, TOTALS (JSON) the eight totals' texts.
  async overview(page) {
    const requests = [];
    page.on('request', (request) => requests.push(request.url()));
    const loaded = page.waitForResponse('**/api/stats');
    await page.click('#tab-overview');
    await loaded;
    await page.waitForSelector('#chart g.series');
    assert.ok(await page.isVisible('#overview'));
    assert.ok(!(await page.isVisible('#compose')));
    const totals = await page.$$eval('#totals .figure', (nodes) => nodes.map((node) =>
      [node.querySelector('.figure-label').textContent,
        node.querySelector('.figure-value').textContent]));
    assert.deepEqual(totals, JSON.parse(process.env.TOTALS));
    const series = await page.$$eval('#chart g.series', (groups) => groups.map((group) =>
      [group.dataset.series, group.querySelectorAll('circle').length,
        group.querySelector('polyline').getAttribute('points').split(' ').length]));
    assert.deepEqual(series, [['sends', 30, 30], ['opens', 30, 30], ['clicks', 30, 30]]);
    const titles = await page.$$eval('#chart title', (nodes) => nodes.map((n) => n.textContent));
    for (const [date, name, count] of JSON.parse(process.env.DAYS)) {
      assert.ok(titles.includes(`${date}: ${count} ${name}`), `${date} ${name} ${count}`);
    }
    // Each line in its own colour; nothing fetched but the page's own service.
    assert.equal(await style(page, '#chart .series-sends polyline', 'stroke'), ACCENT);
    assert.equal(await style(page, '#chart .series-opens polyline', 'stroke'), SUCCESS);
    assert.ok(requests.every((url) => url.startsWith(BASE_URL + '/')), requests.join(' '));
    await shot(page, 'overview');
    if (process.env.OVERVIEW_SHOT) {
      await page.mouse.move(0, 0);
      await page.screenshot({ path: process.env.OVERVIEW_SHOT, fullPage: true });
    }
    await page.click('#tab-compose');
    assert.ok(!(await page.isVisible('#overview')));
  },

  // A Sent card opens the record in full, as /api/sent/<token> answers it; a
  // card without a token shows the list's copy. Text stays text.
  async sentDetails(page) {
    const loaded = page.waitForResponse('**/api/sent');
    await page.click('#tab-sent');
    await loaded;
    await page.waitForSelector('.card');
    const fetched = page.waitForResponse('**/api/sent/0123456789abcdef0123456789abcdef');
    await page.click('.card >> nth=0');
    await fetched;
    await page.waitForTimeout(100);
    assert.ok(!(await page.isVisible('#sent-list')));
    const fields = async () => page.$$eval('#detail-fields dt', (nodes) => nodes.map((dt) =>
      [dt.textContent, dt.nextElementSibling.textContent]));
    const local = (text) => page.evaluate((t) => new Date(t).toLocaleString(), text);
    assert.deepEqual(await fields(), [
      ['Time', await local('2025-01-31T14:05:09+01:00')],
      ['To', 'ann@example.com, bob@example.com'],
      ['Subject', '<b>Quarterly</b> & <script>alert(1)</script>'],
      ['Status', 'sent'],
      ['Attachments', 'figures.xlsx<img src=x onerror=alert(1)>.pdf'],
      ['Opens', `3 (2 unique), last ${await local('2025-02-02T09:00:00+01:00')}`],
      ['Clicks', `4, first ${await local('2025-02-01T10:00:00+01:00')}`],
      ['Bounce', 'none'],
      ['Webhook', 'sent after 2 attempt(s): https://hooks.example.com/x'],
      ['Batch', 'b-2025-01-31'],
      ['Token', '0123456789abcdef0123456789abcdef'],
    ]);
    assert.equal(await page.$$eval('#detail-fields li', (n) => n.length), 2);
    assert.equal(await page.$$eval('#sent-detail b, #sent-detail script, #sent-detail img',
      (n) => n.length), 0);
    assert.equal(await style(page, '#detail-fields .status-sent', 'color'), SUCCESS);
    await shot(page, 'sent-details');
    if (process.env.DETAILS_SHOT) {
      await page.mouse.move(0, 0);
      await page.screenshot({ path: process.env.DETAILS_SHOT, fullPage: true });
    }

    await page.click('#detail-back');
    assert.ok(await page.isVisible('#sent-list'));
    assert.ok(!(await page.isVisible('#sent-detail')));
    await page.click('.card >> nth=1');
    const failed = Object.fromEntries(await fields());
    assert.equal(failed.Status, 'failed');
    assert.equal(failed.Error, 'auth: refused');
    assert.equal(failed.Bounce, `1, last ${await local('2025-02-01T09:00:00Z')}`);
    assert.equal(failed['Soft bounces'], `2, last ${await local('2025-01-20T09:00:00Z')}`);
    assert.equal(failed['Bounce status'], '5.1.1: 550 5.1.1 <carol@example.org>: user unknown');
    assert.equal(failed.Complaint, await local('2025-02-02T09:00:00Z'));
    assert.equal(failed.Attachments, 'none');
    assert.equal(failed.Webhook, 'none');
    assert.equal(await style(page, '#detail-fields .status-failed', 'color'), ERROR);
    // Clicking the tab again shows the list.
    await page.click('#tab-sent');
    assert.ok(await page.isVisible('#sent-list'));
  },

  // A batch from a list: the stored template chosen, the preview (columns,
  // invalid and suppressed rows, the first message as text), then start,
  // stop, resume and the end, watched live through the event stream.
  async lists(page) {
    const names = page.waitForResponse('**/api/templates');
    await page.click('#tab-lists');
    await names;
    assert.ok(await page.isVisible('#lists'));
    assert.ok(!(await page.isVisible('#batch-progress')));
    assert.deepEqual(await page.$$eval('#batch-template option', (o) => o.map((n) => n.value)),
      ['', 'welcome']);
    await page.setInputFiles('#batch-recipients', join(FILES_DIR, 'list.csv'));
    await page.selectOption('#batch-template', 'welcome');
    await page.fill('#batch-vars', 'event=Open day');
    const previewed = page.waitForResponse('**/api/batches/preview');
    await page.click('#batch-preview-button');
    await previewed;
    await page.waitForSelector('#batch-preview:not(.hidden)');
    assert.equal(await page.textContent('#preview-summary'),
      '6 rows; columns: email, name; 1 invalid, 1 suppressed');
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
    const sent = Number(Object.fromEntries(figures).sent);
    const skipped = Number(Object.fromEntries(figures).skipped);
    // The resumed run counts those the first one reached as skipped.
    assert.equal(sent + skipped, 5);
    assert.deepEqual(figures.filter(([name]) => !['sent', 'skipped'].includes(name)),
      [['rows', '6'], ['failed', '0'], ['deferred', '0'], ['suppressed', '1']]);
    assert.equal(await page.evaluate(() => localStorage.getItem('postwick-batch')), null);
    await shot(page, 'lists');
    if (process.env.LISTS_SHOT) {
      await page.mouse.move(0, 0);
      await page.screenshot({ path: process.env.LISTS_SHOT, fullPage: true });
    }

    // Another message to the same list is held back, in the page's words,
    // until one of the two choices is made; skipping sends to nobody.
    const firstId = await page.textContent('#batch-id');
    await page.fill('#batch-vars', 'event=Open night');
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
  },

  // Off loopback: without the token nothing; the banner's address trades it
  // for a cookie that scripts cannot read, and the page then works.
  async accessToken(page) {
    assert.equal(await page.textContent('body'), 'access token required\n');
    const history = page.waitForResponse('**/api/sent');
    await page.goto(`${BASE_URL}/?token=${process.env.ACCESS_TOKEN}`, { waitUntil: 'load' });
    assert.equal(page.url(), BASE_URL + '/');
    assert.equal(await page.title(), 'Postwick');
    assert.equal((await history).status(), 200);
    const [cookie] = await page.context().cookies();
    assert.deepEqual([cookie.name, cookie.value, cookie.httpOnly, cookie.sameSite],
      ['postwick_token', process.env.ACCESS_TOKEN, true, 'Strict']);
    assert.equal(await page.evaluate(() => document.cookie), '');
    await page.click('#tab-sent');
    await page.waitForFunction(() =>
      document.querySelector('#sent-list').textContent === 'No sent emails yet.');
  },

  // A history that cannot be loaded leaves the panel as it was, silently.
  async sentUnavailable(page) {
    // The load at start-up found an empty log.
    assert.equal(await page.textContent('#sent-list'), 'No sent emails yet.');
    await page.route('**/api/sent', (route) => route.fulfill({ status: 500, body: 'broken\n' }));
    const failed = page.waitForResponse('**/api/sent');
    await page.click('#tab-sent');
    await failed;
    await page.waitForTimeout(300);
    assert.equal(await page.textContent('#sent-list'), 'No sent emails yet.');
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
    const page = await browser.newPage({ viewport: { width: 1000, height: 900 } });
    const problems = [];
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error' && !/Failed to load resource/.test(message.text())) {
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
