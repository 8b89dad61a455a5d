// The web view of a Quorvex archive: the newest record (live through the
// server's event stream), plots of a range, receptions per station and the
// passes, and downloads. Every text that comes from the archive is set as
// text (textContent), never as markup: station names are anyone's words.
'use strict';

(() => {
  const TOKEN_KEY = 'quorvex-token';
  const RETRY_MS = 1000;
  const MOST_PARAMETERS = 8;
  const MOST_WIDTH = 4096;  // device pixels, the widest plot the server draws
  // The plot window's limit bands: yellow between the yellow and red
  // thresholds, red beyond the red ones, both translucent over the grid.
  const YELLOW_BAND = 'rgba(255, 200, 0, 0.22)';
  const RED_BAND = 'rgba(230, 0, 0, 0.17)';
  const TRACE = 'rgb(31, 119, 180)';

  const state = {
    parameters: [],      // from /api/parameters
    now: null,           // the last /api/now answer
    clockOffsetMs: 0,    // the server's clock minus this browser's
    zoom: null,          // {fromMs, toMs} while a plot is zoomed
    plotRequest: 0,      // the newest plot request; older answers are dropped
    eventsAbort: null,
    reloadTimer: null,
  };

  const $ = (id) => document.getElementById(id);

  // Markup of a text, for the few places where dygraphs takes markup.
  const escape = (text) => String(text).replace(/[&<>"']/g, (c) => '&#' + c.charCodeAt(0) + ';');

  function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined && text !== null) made.textContent = String(text);
    if (className) made.className = className;
    return made;
  }

  // --- Server calls -------------------------------------------------------

  class NeedsToken extends Error {}

  function headers() {
    const token = localStorage.getItem(TOKEN_KEY);
    return token ? { Authorization: 'Bearer ' + token } : {};
  }

  async function call(path, options = {}) {
    const response = await fetch(path, { headers: headers(), cache: 'no-store', ...options });
    if (response.status === 401) {
      askForToken();
      throw new NeedsToken('a token is needed');
    }
    return response;
  }

  // The JSON of an API answer; an error answer throws its own words.
  async function getJson(path) {
    const response = await call(path);
    let body = null;
    try {
      body = await response.json();
    } catch (error) {
      throw new Error('the server sent no JSON (' + response.status + ')');
    }
    if (!response.ok) throw new Error((body && body.error) || 'the server answered ' + response.status);
    return body;
  }

  function askForToken() {
    $('token-form').hidden = false;
    $('connection').hidden = true;
    $('token').focus();
  }

  function useToken(event) {
    event.preventDefault();
    const token = $('token').value.trim();
    if (!token) return;
    localStorage.setItem(TOKEN_KEY, token);
    $('token').value = '';
    $('token-form').hidden = true;
    start();
  }

  // --- Range --------------------------------------------------------------

  // The query of the chosen range: the zoomed one, the typed times or one of
  // the server's named ranges.
  function rangeQuery(ignoreZoom) {
    const query = new URLSearchParams();
    if (state.zoom && !ignoreZoom) {
      query.set('fromMs', String(state.zoom.fromMs));
      query.set('toMs', String(state.zoom.toMs));
    } else if ($('plot-range').value === 'typed') {
      if ($('plot-from').value.trim()) query.set('from', $('plot-from').value.trim());
      if ($('plot-to').value.trim()) query.set('to', $('plot-to').value.trim());
    } else {
      query.set('range', $('plot-range').value);
    }
    return query;
  }

  function updateDownloads() {
    const query = rangeQuery().toString();
    $('download-csv').href = '/api/records.csv?' + query;
    $('download-jsonl').href = '/api/records.jsonl?' + query;
  }

  function rangeChanged() {
    state.zoom = null;
    $('typed-range').hidden = $('plot-range').value !== 'typed';
    updateDownloads();
    showView();
  }

  // With a token, a plain link cannot carry it: fetch the file and offer
  // the bytes as a download.
  async function download(event) {
    if (!localStorage.getItem(TOKEN_KEY)) return;
    event.preventDefault();
    const link = event.currentTarget;
    showMessage('download-message', '');
    try {
      const response = await call(link.href);
      if (!response.ok) {
        const body = await response.json().catch(() => null);
        throw new Error((body && body.error) || 'the server answered ' + response.status);
      }
      const blob = await response.blob();
      const named = /filename="([^"]+)"/.exec(response.headers.get('Content-Disposition') || '');
      const save = document.createElement('a');
      save.href = URL.createObjectURL(blob);
      save.download = named ? named[1] : link.id.replace('download-', 'records.');
      document.body.append(save);
      save.click();
      save.remove();
      setTimeout(() => URL.revokeObjectURL(save.href), 60000);
    } catch (error) {
      if (!(error instanceof NeedsToken))
        showMessage('download-message', 'Download failed: ' + error.message);
    }
  }

  // --- Now ----------------------------------------------------------------

  function buildPanel() {
    const panel = $('panel');
    panel.replaceChildren();
    const grid = state.panel || [];
    grid.forEach((row, rowIndex) => {
      if (rowIndex === state.panelBreakAfterRow) panel.append(element('div', null, 'panel-break'));
      for (const index of row) {
        const cell = element('div', null, 'entry');
        if (index >= 0) {
          const parameter = state.parameters[index];
          cell.append(element('span', parameter.caption, 'caption'));
          const value = element('span', '–', 'value ok');
          value.id = 'value-' + index;
          cell.append(value);
          cell.append(element('span', parameter.unit, 'unit'));
        } else {
          cell.classList.add('empty');
        }
        panel.append(cell);
      }
    });
  }

  function ageText(seconds) {
    if (seconds < 0) seconds = 0;
    if (seconds < 120) return Math.floor(seconds) + ' s ago';
    if (seconds < 7200) return Math.floor(seconds / 60) + ' min ago';
    if (seconds < 172800) return Math.floor(seconds / 3600) + ' h ago';
    return Math.floor(seconds / 86400).toLocaleString('en') + ' d ago';
  }

  function showAge() {
    const record = state.now && state.now.record;
    $('now-age').textContent = record
      ? ageText((Date.now() + state.clockOffsetMs - record.timeMs) / 1000)
      : '–';
  }

  function showNow(now) {
    state.now = now;
    state.clockOffsetMs = now.serverMs - Date.now();
    $('now-head').hidden = false;
    const record = now.record;
    $('now-frames').textContent = now.frames === null ? 'frames being counted'
      : now.frames.toLocaleString('en') + ' frames in the archive';
    if (!record) {
      $('now-time').textContent = 'no record yet';
      $('now-stations').textContent = '–';
      $('now-address').textContent = '';
      $('now-tag').textContent = '';
      showAge();
      return;
    }
    $('now-time').textContent = record.time;
    $('now-stations').textContent = record.stations.join(', ');
    $('now-address').textContent = record.address;
    $('now-tag').textContent = record.tag;
    for (const value of record.values) {
      const cell = $('value-' + value.index);
      if (!cell) continue;
      cell.textContent = value.text;
      cell.className = 'value ' + (['ok', 'yellow', 'red'].includes(value.state) ? value.state : 'ok');
    }
    showAge();
  }

  // --- Live ---------------------------------------------------------------

  // Reads the event stream with fetch, since EventSource cannot send the
  // token. A stream that fails or ends shows the banner and is asked for
  // again each second; the first event after that reloads what is shown.
  async function followEvents() {
    if (state.eventsAbort) state.eventsAbort.abort();
    const abort = new AbortController();
    state.eventsAbort = abort;
    let lost = false;
    while (!abort.signal.aborted) {
      try {
        const response = await call('/api/events', { signal: abort.signal });
        if (!response.ok || !response.body) throw new Error('no event stream');
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buffer += decoder.decode(value, { stream: true });
          let end;
          while ((end = buffer.search(/\r?\n\r?\n/)) >= 0) {
            const block = buffer.slice(0, end);
            buffer = buffer.slice(end).replace(/^\r?\n\r?\n/, '');
            if (handleEvent(block) && lost) {
              lost = false;
              $('connection').hidden = true;
              reloadView();
            }
          }
        }
      } catch (error) {
        if (error instanceof NeedsToken || abort.signal.aborted) return;
      }
      if (abort.signal.aborted) return;
      lost = true;
      $('connection').hidden = false;
      await new Promise((resolve) => setTimeout(resolve, RETRY_MS));
    }
  }

  // One event of the stream; true for a "now" event.
  function handleEvent(block) {
    let name = 'message';
    const data = [];
    for (const line of block.split(/\r?\n/)) {
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') name = value;
      if (field === 'data') data.push(value);
    }
    if (name !== 'now' || data.length === 0) return false;
    const now = JSON.parse(data.join('\n'));
    // A server that cannot read its archive for a moment sends why instead
    // of the newest record; the page keeps what it shows and says so.
    $('archive-problem').hidden = now.error === undefined;
    if (now.error !== undefined) {
      $('archive-problem').textContent = 'The archive cannot be read just now: ' + now.error;
      return true;
    }
    // The stream's first event tells what the page has already loaded.
    const changed = state.now !== undefined && state.now !== null &&
      (state.now.frames !== now.frames || state.now.lastMs !== now.lastMs);
    showNow(now);
    if (changed && !state.zoom && currentView() !== 'now') reloadSoon();
    return true;
  }

  // Plots and tables follow new frames at most once a second, so that a
  // burst of frames (an import) costs one request, not one each.
  function reloadSoon() {
    if (state.reloadTimer) return;
    state.reloadTimer = setTimeout(() => {
      state.reloadTimer = null;
      reloadView();
    }, RETRY_MS);
  }

  // --- Plots --------------------------------------------------------------

  function buildParameterChoice() {
    const box = $('plot-params');
    for (const old of box.querySelectorAll('label')) old.remove();
    for (const parameter of state.parameters) {
      const label = element('label');
      const box1 = document.createElement('input');
      box1.type = 'checkbox';
      box1.id = 'param-' + parameter.index;
      box1.value = String(parameter.index);
      box1.addEventListener('change', () => {
        limitChoice();
        drawPlots();
      });
      label.append(box1, ' ', parameter.caption + (parameter.unit ? ' (' + parameter.unit + ')' : ''));
      box.append(label);
    }
  }

  function chosenParameters() {
    return [...$('plot-params').querySelectorAll('input:checked')].map((box) => Number(box.value));
  }

  function limitChoice() {
    const full = chosenParameters().length >= MOST_PARAMETERS;
    for (const box of $('plot-params').querySelectorAll('input')) box.disabled = full && !box.checked;
  }

  // "2017-07-11 12:34:56 UTC"
  function utcText(ms) {
    return new Date(ms).toISOString().slice(0, 19).replace('T', ' ') + ' UTC';
  }

  function showMessage(id, text) {
    $(id).textContent = text;
  }

  function plotWidth() {
    const css = $('plot-area').clientWidth || 800;
    return Math.max(1, Math.min(MOST_WIDTH, Math.round(css * (window.devicePixelRatio || 1))));
  }

  async function drawPlots() {
    const chosen = chosenParameters();
    const request = ++state.plotRequest;
    updateDownloads();
    if (chosen.length === 0) {
      $('plot-area').replaceChildren(element('p', 'Choose parameters to plot.', 'quiet'));
      $('plot-span').textContent = '';
      showMessage('plot-message', '');
      return;
    }
    const query = rangeQuery();
    for (const index of chosen) query.append('p', String(index));
    query.set('width', String(plotWidth()));
    let answer;
    try {
      answer = await getJson('/api/plot?' + query.toString());
    } catch (error) {
      if (request === state.plotRequest && !(error instanceof NeedsToken))
        showMessage('plot-message', error.message);
      return;
    }
    if (request !== state.plotRequest) return;
    showMessage('plot-message', '');
    $('plot-span').textContent = utcText(answer.fromMs) + ' to ' + utcText(answer.toMs);
    const area = $('plot-area');
    area.replaceChildren();
    const dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    for (const series of answer.series) {
      const box = element('div', null, 'chart');
      area.append(box);
      const rows = series.t.map((t, i) => [new Date(t), series.v[i]]);
      const options = {
        labels: ['Time', series.caption],
        labelsUTC: true,
        ylabel: escape(series.caption + (series.unit ? ' (' + series.unit + ')' : '')),
        colors: [dark ? 'rgb(120, 180, 240)' : TRACE],
        strokeWidth: 1.5,
        drawGapEdgePoints: true,
        pointSize: 2,
        connectSeparatedPoints: false,
        dateWindow: [answer.fromMs, Math.max(answer.toMs, answer.fromMs + 1)],
        height: 220,
        legend: 'follow',
        legendFormatter: legendText,
        axisLineColor: dark ? '#aaa' : '#555',
        gridLineColor: dark ? '#444' : '#ddd',
        underlayCallback: (context, area1, graph) => drawBands(context, area1, graph, series.limits),
        zoomCallback(minX, maxX) {
          zoomed(this, minX, maxX);
        },
      };
      if (rows.length === 0) {
        box.append(element('p', series.caption + ': no records in this range', 'quiet'));
        continue;
      }
      const graph = new Dygraph(box, rows, options);
      box.quorvexGraph = graph;  // for scripts and tests that read the plot
    }
    if (answer.series.every((series) => series.t.length === 0))
      showMessage('plot-message', 'No records in this range.');
    // When the plots were last drawn (performance.now()), for scripts that
    // time the first picture.
    document.body.dataset.plotsDrawnAt = String(performance.now());
  }

  // The legend as plain text: dygraphs' own puts style attributes in its
  // markup, which the page's Content-Security-Policy refuses.
  function legendText(data) {
    if (data.x === undefined || data.x === null) return '';
    const point = data.series[0];
    const value = point && point.y !== undefined && point.y !== null ? point.yHTML : '–';
    return escape(new Date(data.x).toISOString().replace('T', ' ').replace('Z', ' UTC')) + ': ' +
      escape(point ? point.label : '') + ' ' + value;
  }

  function drawBands(context, area, graph, limits) {
    if (!limits) return;
    const y = (value) => Math.min(area.y + area.h, Math.max(area.y, graph.toDomYCoord(value)));
    const band = (low, high, colour) => {
      const top = high === null || high === undefined ? area.y : y(high);
      const bottom = low === null || low === undefined ? area.y + area.h : y(low);
      if (bottom > top) {
        context.fillStyle = colour;
        context.fillRect(area.x, top, area.w, bottom - top);
      }
    };
    if (limits.redLow != null) band(null, limits.redLow, RED_BAND);
    if (limits.yellowLow != null) band(limits.redLow, limits.yellowLow, YELLOW_BAND);
    if (limits.yellowHigh != null) band(limits.yellowHigh, limits.redHigh, YELLOW_BAND);
    if (limits.redHigh != null) band(limits.redHigh, null, RED_BAND);
  }

  // A drag zoom: ask the server again for the narrower range, at the plot's
  // width, so that the points are as fine as the new scale allows.
  function zoomed(graph, minX, maxX) {
    if (!graph || !graph.isZoomed('x')) {
      state.zoom = null;
    } else {
      state.zoom = { fromMs: Math.floor(minX), toMs: Math.ceil(maxX) };
    }
    drawPlots();
  }

  function resetZoom() {
    state.zoom = null;
    drawPlots();
  }

  // --- Stations and passes ------------------------------------------------

  function tableRow(cells, header) {
    const row = document.createElement('tr');
    for (const cell of cells) row.append(element(header ? 'th' : 'td', cell));
    return row;
  }

  async function showStations() {
    const query = rangeQuery(true).toString();
    let stations;
    let passes;
    try {
      [stations, passes] = await Promise.all([
        getJson('/api/stations?' + query),
        getJson('/api/passes?' + query + '&limit=200'),
      ]);
    } catch (error) {
      if (!(error instanceof NeedsToken)) showMessage('stations-message', error.message);
      return;
    }
    showMessage('stations-message', '');
    const table = $('stations-table');
    const head = document.createElement('thead');
    head.append(tableRow(['Day (UTC)', ...stations.stations], true));
    const body = document.createElement('tbody');
    for (const day of stations.days) body.append(tableRow([day.day, ...day.receptions]));
    table.replaceChildren(head, body);

    const list = $('passes-table');
    const passHead = document.createElement('thead');
    passHead.append(tableRow(['First frame', 'Last frame', 'Frames', 'Stations'], true));
    const passBody = document.createElement('tbody');
    for (const pass of passes.passes)
      passBody.append(tableRow([pass.first, pass.last, pass.frames, pass.stations.join(', ')]));
    list.replaceChildren(passHead, passBody);
    if (passes.more) {
      const more = element('caption', 'Only the newest ' + passes.passes.length + ' passes are listed.');
      list.prepend(more);
    }
  }

  // --- Views --------------------------------------------------------------

  const VIEWS = ['now', 'plots', 'stations'];

  function currentView() {
    const name = location.hash.replace('#', '');
    return VIEWS.includes(name) ? name : 'now';
  }

  function showView() {
    selectView();
    reloadView();
  }

  function selectView() {
    const view = currentView();
    for (const name of VIEWS) $('view-' + name).hidden = name !== view;
    for (const link of document.querySelectorAll('nav a'))
      link.setAttribute('aria-current', link.dataset.view === view ? 'page' : 'false');
    $('range-box').hidden = view === 'now';
  }

  function reloadView() {
    const view = currentView();
    if (view === 'plots') drawPlots();
    if (view === 'stations') showStations();
  }

  // --- Start --------------------------------------------------------------

  async function start() {
    let parameters;
    try {
      parameters = await getJson('/api/parameters');
    } catch (error) {
      if (!(error instanceof NeedsToken)) {
        $('connection').hidden = false;
        setTimeout(start, RETRY_MS);
      }
      return;
    }
    $('connection').hidden = true;
    state.parameters = parameters.parameters;
    state.panel = parameters.panel;
    state.panelBreakAfterRow = parameters.panelBreakAfterRow;
    $('archive-name').textContent = parameters.archive;
    buildPanel();
    buildParameterChoice();
    updateDownloads();
    showView();
    followEvents();
  }

  document.addEventListener('DOMContentLoaded', () => {
    $('token-form').addEventListener('submit', useToken);
    $('plot-range').addEventListener('change', rangeChanged);
    $('plot-show').addEventListener('click', rangeChanged);
    for (const field of [$('plot-from'), $('plot-to')])
      field.addEventListener('keydown', (event) => { if (event.key === 'Enter') rangeChanged(); });
    $('plot-reset').addEventListener('click', resetZoom);
    $('download-csv').addEventListener('click', download);
    $('download-jsonl').addEventListener('click', download);
    window.addEventListener('hashchange', showView);
    // The plots are drawn for the width of the page: drawn again, with as
    // many columns, once a change of the window's width has settled.
    let resizing = null;
    let drawnWidth = plotWidth();
    window.addEventListener('resize', () => {
      clearTimeout(resizing);
      resizing = setTimeout(() => {
        if (plotWidth() === drawnWidth) return;
        drawnWidth = plotWidth();
        if (chosenParameters().length !== 0) drawPlots();
      }, 300);
    });
    setInterval(showAge, 1000);
    selectView();
    start();
  });
})();
