// The web caller's terminal: 80x25 in the sixteen colours of a PC, its
// keys sent to the board over a WebSocket as a telnet caller's terminal
// would send them, and the board's output (UTF-8) written to it.
'use strict';
(function () {
  const status = document.getElementById('status');
  if (typeof Terminal === 'undefined') {
    status.textContent = 'The terminal (xterm.js) is not installed on this board.';
    return;
  }
  // The CGA/VGA text palette: black, red, green, brown, blue, magenta,
  // cyan, light grey, and their bright forms.
  const theme = {
    background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa', cursorAccent: '#000000',
    selectionBackground: '#5555ff80',
    black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
    blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
    brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
    brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
  };
  const term = new Terminal({
    cols: 80,
    rows: 25,
    theme,
    // Fonts that have box drawing and block elements, cell-high, so that
    // lines join: xterm.js's own renderer draws every character from the
    // font (its customGlyphs, on by default, are for the GPU renderers).
    fontFamily: '"DejaVu Sans Mono", "Cascadia Mono", Consolas, Menlo, "Liberation Mono", monospace',
    fontSize: 16,
    lineHeight: 1,
    letterSpacing: 0,
    customGlyphs: true,
    // Bold is the bright colour, as on a PC's screen, not a heavier font.
    drawBoldTextInBrightColors: true,
    fontWeightBold: 'normal',
    cursorBlink: true,
    scrollback: 1000,
  });
  term.open(document.getElementById('terminal'));

  const url = new URL('terminal', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  socket.onopen = () => {
    status.textContent = 'Connected. Closing this tab hangs up.';
    term.focus();
  };
  socket.onmessage = (e) => {
    term.write(typeof e.data === 'string' ? e.data : new Uint8Array(e.data));
  };
  socket.onclose = () => {
    status.textContent = 'The line is closed. Reload the page to call again.';
    term.options.disableStdin = true;
    term.options.cursorBlink = false;
  };
  // What a terminal sends for each key: Enter as CR, arrows as ESC [ A...
  term.onData((data) => {
    if (socket.readyState === WebSocket.OPEN) socket.send(data);
  });
  window.lintelgard = { term, socket };
})();
