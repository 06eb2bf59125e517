// The development web client: opens the document WebSocket, completes the handshake and the
// load, asks for the tiles in view and draws them on the canvas, sends typed keys and saves
// on Ctrl+S. Open the page with ?file_path=<document URI> (a file:// URI or a WOPISrc).
(function () {
  'use strict';
  var settings = window.serverSettings || {};
  var canvas = document.getElementById('document');
  var context = canvas.getContext('2d');
  var statusLine = document.getElementById('status');
  var query = new URLSearchParams(window.location.search);
  var docUri = query.get('file_path') || query.get('WOPISrc') || '';
  // Twips per tile and pixels per tile, as the server's tile descriptors count them.
  var tileTwips = 3840;
  var tilePixels = 256;
  var socket = null;
  var docSize = null;
  // Tiles asked for and drawn so far, for whoever watches the page (the browser test).
  var tiles = window.vistrelTiles = { requested: 0, drawn: 0 };

  function status(text) {
    statusLine.textContent = text;
  }

  function send(text) {
    if (settings.protocolDebug)
      console.log('> ' + text);
    socket.send(text);
  }

  function socketUrl() {
    var uri = docUri;
    if (settings.accessToken)
      uri += (uri.indexOf('?') < 0 ? '?' : '&') + 'access_token=' + settings.accessToken;
    return settings.host + settings.serviceRoot + '/zorv/' + encodeURIComponent(uri) + '/ws';
  }

  function requestVisibleTiles() {
    var columns = Math.ceil(canvas.width / tilePixels);
    var rows = Math.ceil(canvas.height / tilePixels);
    var xs = [], ys = [];
    for (var row = 0; row < rows; ++row) {
      for (var column = 0; column < columns; ++column) {
        if (docSize && (column * tileTwips >= docSize.width || row * tileTwips >= docSize.height))
          continue;
        xs.push(column * tileTwips);
        ys.push(row * tileTwips);
      }
    }
    if (xs.length === 0)
      return;
    tiles.requested += xs.length;
    send('tilecombine nviewid=0 part=0 width=' + tilePixels + ' height=' + tilePixels +
         ' tileposx=' + xs.join(',') + ' tileposy=' + ys.join(',') +
         ' tilewidth=' + tileTwips + ' tileheight=' + tileTwips);
  }

  function keyValue(text, name) {
    var match = new RegExp('(?:^| )' + name + '=([^ ]*)').exec(text);
    return match ? match[1] : null;
  }

  // A tile frame is its descriptor line, a line feed and the image bytes.
  function drawTile(bytes) {
    var newline = bytes.indexOf(10);
    if (newline < 0)
      return;
    var head = new TextDecoder().decode(bytes.subarray(0, newline));
    var x = Number(keyValue(head, 'tileposx')) / tileTwips * tilePixels;
    var y = Number(keyValue(head, 'tileposy')) / tileTwips * tilePixels;
    var blob = new Blob([bytes.subarray(newline + 1)], { type: 'image/png' });
    createImageBitmap(blob).then(function (image) {
      context.drawImage(image, x, y);
      ++tiles.drawn;
      send('tileprocessed tile=0:' + keyValue(head, 'tileposx') + ':' + keyValue(head, 'tileposy') +
           ':' + tileTwips + ':' + tileTwips + ':0');
    }, function () {
      status('A tile could not be decoded.');
    });
  }

  function onText(text) {
    if (settings.protocolDebug)
      console.log('< ' + text.substring(0, 200));
    if (text.indexOf('zorvserver ') === 0) {
      send('load url=' + encodeURIComponent(docUri));
    } else if (text.indexOf('status: ') === 0) {
      docSize = { width: Number(keyValue(text, 'width')), height: Number(keyValue(text, 'height')) };
      status('Loaded.');
      requestVisibleTiles();
    } else if (text.indexOf('invalidatetiles:') === 0) {
      requestVisibleTiles();
    } else if (text.indexOf('error: ') === 0) {
      status(text);
    } else if (text.indexOf('unocommandresult:') === 0 && text.indexOf('.uno:Save') >= 0) {
      status('Saved.');
    }
  }

  function onMessage(event) {
    if (typeof event.data === 'string') {
      onText(event.data);
      return;
    }
    var bytes = new Uint8Array(event.data);
    var head = new TextDecoder().decode(bytes.subarray(0, Math.min(bytes.length, 16)));
    if (head.indexOf('tile:') === 0)
      drawTile(bytes);
    else
      onText(new TextDecoder().decode(bytes));
  }

  function onKeyDown(event) {
    if (!socket || socket.readyState !== WebSocket.OPEN)
      return;
    if (event.ctrlKey && (event.key === 's' || event.key === 'S')) {
      event.preventDefault();
      status('Saving...');
      send('save dontTerminateEdit=0 dontSaveIfUnmodified=0');
      return;
    }
    var charCode = event.key.length === 1 ? event.key.charCodeAt(0) : 0;
    var keyCode = event.key === 'Enter' ? 1280 : event.key === 'Backspace' ? 1283 : 0;
    if (charCode === 0 && keyCode === 0)
      return;
    event.preventDefault();
    send('key type=input char=' + charCode + ' key=' + keyCode);
    send('key type=up char=0 key=' + keyCode);
  }

  function connect() {
    if (!docUri) {
      status('No document: open this page with ?file_path=<document URI>.');
      return;
    }
    status('Connecting...');
    socket = new WebSocket(socketUrl());
    socket.binaryType = 'arraybuffer';
    socket.onopen = function () {
      status('Loading...');
      send('zorvclient 0.1');
    };
    socket.onmessage = onMessage;
    socket.onclose = function (event) {
      status('Disconnected (' + event.code + ').');
    };
  }

  canvas.addEventListener('keydown', onKeyDown);
  canvas.addEventListener('click', function () { canvas.focus(); });
  connect();
  canvas.focus();
})();
