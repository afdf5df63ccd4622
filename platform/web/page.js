// The page side of the web backend (page.h): the windows, controls and boxes
// as elements, the browser's timers, and the queue of what happened, which
// the program takes one event at a time from its loops.
//
// Every length the core hands over is in device pixels. The elements live in
// one layer zoomed by 1 / devicePixelRatio, so that a CSS pixel inside it is
// a device pixel: the window lands at its place and size on the screen's own
// pixels, whatever density the browser has. The ratio is read once, as the
// program reads its density once: should the browser zoom or the window move
// to another monitor later, the browser scales the window and its boxes
// together, as it scales any page.
//
// The page is also the program's window manager (placement.js); the
// window's icon is drawn by icon.js.
//
// Only what both emscripten releases we build with give library code is
// used here: HEAPU8, HEAP32 and Asyncify; texts are copied by hand.

mergeInto(LibraryManager.library, {
  $page: {
    // What the program's events and the page's listeners share (the maps
    // are made in the postset below: a library object is written out as
    // text, which keeps no Map).
    elements: null,
    timers: null,
    queue: [],
    waiter: null,
    windows: [],
    boxes: [],
    settling: false,
    closedLately: 0,
    nextId: 1,
    ended: false,
    layer: null,
    decoder: null,
    canvas: null,
    cells: null,
    ratioAtStart: 0,

    // Device pixels per CSS pixel, as the program started.
    ratio: function() {
      if (!page.ratioAtStart) {
        var ratio = window.devicePixelRatio;
        page.ratioAtStart = ratio > 0 && isFinite(ratio) ? ratio : 1;
      }
      return page.ratioAtStart;
    },
    density: function() {
      return Math.min(960, Math.max(32, Math.round(96 * page.ratio())));
    },
    // The boxes' and frames' lengths, designed at the system parts'
    // density, at the browser's. The program says which density that is
    // as it starts, before anything is drawn.
    partsDensity: 0,
    unit: function(length) { return Math.round(length * page.density() / page.partsDensity); },

    text: function(pointer, length) {
      if (!page.decoder) page.decoder = new TextDecoder('windows-1252');
      return page.decoder.decode(HEAPU8.subarray(pointer, pointer + length));
    },

    // The designed faces first, then the faces made to measure the same.
    family: function(face) {
      var alike = {
        'times new roman': '"Liberation Serif", serif',
        'arial': '"Liberation Sans", sans-serif',
        'courier new': '"Liberation Mono", monospace',
      };
      var quoted = '"' + face.replace(/["\\]/g, '') + '"';
      return quoted + ', ' + (alike[face.toLowerCase()] || 'serif');
    },
    cssFont: function(face, size, style) {
      return (style & 2 ? 'italic ' : '') + (style & 1 ? 'bold ' : '') + size + 'px ' + page.family(face);
    },
    context: function() {
      if (!page.canvas) page.canvas = document.createElement('canvas').getContext('2d');
      return page.canvas;
    },
    // A font's cell as the desktops measure it: the face's ascent and
    // descent at the size, each rounded to whole pixels. Browsers round
    // their own font metrics in ways of their own (one to the pixel, one
    // up), so the face's proportions are taken at a size where rounding
    // is lost, once a face, and the rounding is done here. The size is
    // one no browser draws differently: Firefox's metrics drift above
    // about 2000 pixels.
    cell: function(face, size, style) {
      var key = face + '/' + (style & 3);
      var shape = page.cells.get(key);
      if (!shape) {
        var reference = 1000;
        var context = page.context();
        context.font = page.cssFont(face, reference, style);
        var metrics = context.measureText('');
        shape = {ascent: metrics.fontBoundingBoxAscent / reference, descent: metrics.fontBoundingBoxDescent / reference};
        page.cells.set(key, shape);
      }
      return Math.round(size * shape.ascent) + Math.round(size * shape.descent);
    },
    // A negative height is the character height, the face's em; a positive
    // one the whole cell.
    fontSize: function(face, height, style) {
      if (height < 0) return -height;
      if (height === 0) return page.unit(13);
      var reference = 1000;
      var ratio = page.cell(face, reference, style) / reference;
      return ratio > 0 ? height / ratio : height;
    },
    applyFont: function(element, face, height, style, color) {
      element.style.font = page.cssFont(face, page.fontSize(face, height, style), style);
      var lines = [];
      if (style & 4) lines.push('underline');
      if (style & 8) lines.push('line-through');
      if (lines.length) element.style.textDecoration = lines.join(' ');
      element.style.color = page.color(color);
    },
    color: function(code) {
      if (code === -1) return 'var(--button-face)';
      if (code === -2) return 'var(--window-text)';
      return '#' + (code >>> 0).toString(16).padStart(6, '0');
    },
    place: function(element, left, top, width, height) {
      element.style.left = left + 'px';
      element.style.top = top + 'px';
      if (width !== undefined) element.style.width = width + 'px';
      if (height !== undefined) element.style.height = height + 'px';
    },
    make: function(tag, className, parent) {
      var element = document.createElement(tag);
      if (className) element.className = className;
      if (parent) parent.appendChild(element);
      return element;
    },
    keep: function(element) {
      var id = page.nextId++;
      page.elements.set(id, element);
      element.galejoId = id;
      return id;
    },

    screen: function() {
      if (!page.layer) {
        page.layer = page.make('div', 'screen', document.body);
        page.layer.style.zoom = String(1 / page.ratio());
        document.addEventListener('keydown', page.onKey, true);
        document.addEventListener('mousedown', page.onMouseDown, true);
        window.addEventListener('resize', placement.fitAll);
      }
      return page.layer;
    },

    // A frame with a title bar as the desktops draw one: icon, caption and,
    // when the window has a system menu, a close box. A box's close box is
    // drawn and clicked but not read: on a desktop the frame is the window
    // manager's and a screen reader hears only the box's own text and OK,
    // and Escape does what the box does for keys. The window's stays a
    // button, the one way to close it other than its own controls.
    frame: function(className, caption, closeBox, icon, onClose, unreadCloseBox) {
      var frame = page.make('div', 'frame ' + className);
      var bar = page.make('div', 'title', frame);
      bar.style.height = page.unit(30) + 'px';
      bar.style.font = page.unit(15) + 'px var(--caption-face)';
      bar.style.paddingLeft = page.unit(8) + 'px';
      if (icon) {
        var image = page.make('canvas', 'icon', bar);
        image.setAttribute('aria-hidden', 'true');
        image.width = image.height = Math.round(16 * page.density() / 96);
        image.style.marginRight = page.unit(8) + 'px';
        drawIcon(image, icon);
      }
      var title = page.make('span', 'caption', bar);
      title.textContent = caption;
      // Named by the caption itself rather than by a reference to the
      // title: a screen reader that asks at once, as the frame comes, then
      // has the name, where a reference may not have been followed yet.
      frame.setAttribute('aria-label', caption);
      if (closeBox && unreadCloseBox) {
        var drawn = page.make('div', 'close', bar);
        drawn.setAttribute('aria-hidden', 'true');
        drawn.style.width = page.unit(56) + 'px';
        var mark = page.make('span', 'cross', drawn);
        mark.style.width = mark.style.height = page.unit(12) + 'px';
        drawn.addEventListener('click', onClose);
      } else if (closeBox) {
        var close = page.make('button', 'close', bar);
        close.type = 'button';
        close.tabIndex = -1;
        close.setAttribute('aria-label', 'Close');
        close.style.width = page.unit(56) + 'px';
        var cross = page.make('span', 'cross', close);
        cross.setAttribute('aria-hidden', 'true');
        cross.style.width = cross.style.height = page.unit(12) + 'px';
        close.addEventListener('click', onClose);
      }
      return frame;
    },

    post: function(kind, subject) {
      if (page.ended) return;
      page.queue.push([kind, subject]);
      if (page.waiter) {
        var wake = page.waiter;
        page.waiter = null;
        wake();
      }
    },
    press: function(button) {
      if (button && !button.disabled) page.post(2, button.galejoId);
    },
    dismiss: function(box) {
      if (box.dismissed) return;
      box.dismissed = true;
      page.post(4, box.galejoId);
    },

    // Tab and Shift+Tab go round the tab stops of the window or box that
    // has the keys, as in a dialog, and never leave it.
    cycle: function(frame, backwards) {
      var stops = Array.prototype.filter.call(frame.querySelectorAll('button'), function(button) {
        return button.tabIndex >= 0 && !button.disabled;
      });
      if (!stops.length) return;
      var at = stops.indexOf(document.activeElement);
      var next = at < 0 ? 0 : (at + (backwards ? stops.length - 1 : 1)) % stops.length;
      stops[next].focus();
    },

    // Keys reach the topmost box or, with none open, the window: Enter
    // presses the focused button, else the window's default one; Escape
    // dismisses a box and does nothing on a window. Space is the focused
    // button's own.
    onKey: function(event) {
      if (page.ended) return;
      var plain = !event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey;
      // Enter held with Shift, Ctrl, Alt or Meta is another key, one that
      // presses nothing: not even a focused button's own activation has it.
      if (event.key === 'Enter' && !plain) {
        event.preventDefault();
        return;
      }
      var box = page.boxes[page.boxes.length - 1];
      var shown = page.windows.filter(function(w) { return w.isConnected; });
      var frame = box || shown[shown.length - 1];
      if (frame && event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
        event.preventDefault();
        page.cycle(frame, event.shiftKey);
        return;
      }
      if (box) {
        if ((event.key === 'Enter' && plain) || event.key === 'Escape') {
          event.preventDefault();
          if (!event.repeat) page.dismiss(box);
        }
        return;
      }
      if (!frame) return;
      if (event.key === 'Escape') {
        event.preventDefault();
      } else if (event.key === 'Enter' && plain) {
        event.preventDefault();
        if (event.repeat) return;
        var focused = document.activeElement;
        var own = focused && focused.classList.contains('button') && frame.contains(focused);
        page.press(own ? focused : frame.querySelector('.button.default'));
      }
    },
    // A click on anything but a button leaves the focus where it was, as
    // the desktops keep it on the window's or the box's control.
    onMouseDown: function(event) {
      var box = page.boxes[page.boxes.length - 1];
      var onButton = event.target.closest && event.target.closest('button');
      if ((box && !box.contains(event.target)) || !onButton) event.preventDefault();
    },

    // Only the topmost box takes input; with no box open, the windows do.
    //
    // What a screen reader says depends on the order in which the browser
    // tells it of the page's changes, and on what is still there when it
    // gets to them, which may be a good while later on a busy machine. One
    // that finds the control it stood on gone, or the window around it
    // taken out of the page's tree (which `inert` and `aria-modal` both do),
    // moves itself without a word to the first thing it finds nearby; if
    // that is inside a box that has just opened, it takes the box as
    // already announced, and the box's text is never read. So nothing is
    // taken out of the tree under a box: what lies below the top box stays
    // there, out of the pointer's reach and its buttons marked unavailable
    // (keys go to the top box alone, onKey, and the program drops what else
    // reaches it while a box is open), and a box that follows another one
    // opens only once the browser has reported the last one gone and the
    // focus back where it was (`closedLately`). The focus moves at once;
    // the marks follow once the browser has reported where it went.
    modality: function() {
      var top = page.boxes[page.boxes.length - 1];
      if (top) {
        page.blocked(top, false);
        top.querySelector('.ok').focus();
      } else {
        page.windows.forEach(function(frame) {
          page.blocked(frame, false);
          if (frame.focusControl && frame.isConnected) frame.focusControl.focus();
        });
      }
      if (page.settling) return;
      page.settling = true;
      page.afterFrames(page.settle);
    },
    settle: function() {
      page.settling = false;
      if (page.ended) return;
      var top = page.boxes[page.boxes.length - 1];
      page.windows.forEach(function(frame) { page.blocked(frame, !!top); });
      page.boxes.forEach(function(box) { page.blocked(box, box !== top); });
    },
    blocked: function(frame, blocked) {
      frame.classList.toggle('blocked', blocked);
      frame.querySelectorAll('button').forEach(function(button) {
        if (blocked) button.setAttribute('aria-disabled', 'true');
        else button.removeAttribute('aria-disabled');
      });
    },
    // Runs then() once the browser has drawn two frames from now, when it
    // has reported to a screen reader what changed before; a page it draws
    // no frames for (a tab in the background) has it after a second.
    afterFrames: function(then) {
      var done = false;
      function once() {
        if (done) return;
        done = true;
        then();
      }
      requestAnimationFrame(function() { requestAnimationFrame(function() { setTimeout(once, 0); }); });
      setTimeout(once, 1000);
    },

    paintBar: function(bar) {
      var span = bar.max - bar.min;
      var done = span > 0 ? Math.min(Math.max(bar.position - bar.min, 0), span) / span : 0;
      bar.setAttribute('aria-valuenow', String(bar.position));
      var inner = bar.clientWidthDesigned;
      var filled = inner * done;
      if (!bar.smooth) {
        // Whole blocks, as the segmented bar draws them.
        var step = bar.block + bar.gap;
        filled = Math.min(inner, Math.ceil(filled / step) * step);
      }
      bar.fill.style.width = Math.round(filled) + 'px';
    },

    end: function(status) {
      if (page.ended) return;
      page.ended = true;
      page.timers.forEach(function(timer) { clearInterval(timer.handle); });
      page.timers.clear();
      page.queue = [];
      page.waiter = null;
      document.removeEventListener('keydown', page.onKey, true);
      document.removeEventListener('mousedown', page.onMouseDown, true);
      window.removeEventListener('resize', placement.fitAll);
      if (page.layer) page.layer.remove();
      page.elements.clear();
      page.windows = [];
      page.boxes = [];
      document.documentElement.dataset.exitStatus = String(status);
    },
  },

  $page__deps: ['$placement', '$drawIcon'],
  $page__postset: 'page.elements = new Map(); page.timers = new Map(); page.cells = new Map();',

  galejo_set_parts_density__deps: ['$page'],
  galejo_set_parts_density: function(density) { if (density > 0) page.partsDensity = density; },

  galejo_density__deps: ['$page'],
  galejo_density: function() { return page.density(); },

  galejo_text_height__deps: ['$page'],
  galejo_text_height: function(face, faceLength, height, style) {
    var name = page.text(face, faceLength);
    return page.cell(name, page.fontSize(name, height, style), style);
  },

  galejo_text_width__deps: ['$page'],
  galejo_text_width: function(face, faceLength, height, style, text, length) {
    var name = page.text(face, faceLength);
    var context = page.context();
    context.font = page.cssFont(name, page.fontSize(name, height, style), style);
    return Math.ceil(context.measureText(page.text(text, length)).width);
  },

  // The program file is the module, beside the page (or, in the page that
  // carries it inside, where it would be). Written as UTF-8, cut to fit
  // with its end mark; the whole length is returned.
  galejo_program_path__deps: ['$page'],
  galejo_program_path: function(buffer, size) {
    var path = 'galejo.wasm';
    try {
      path = decodeURIComponent(new URL(path, document.baseURI).pathname);
    } catch (e) {
      // A name the page cannot resolve leaves the module's own.
    }
    var bytes = new TextEncoder().encode(path);
    if (size > 0) {
      var kept = Math.min(bytes.length, size - 1);
      HEAPU8.set(bytes.subarray(0, kept), buffer);
      HEAPU8[buffer + kept] = 0;
    }
    return bytes.length;
  },

  galejo_new_window__deps: ['$page'],
  galejo_new_window: function(caption, captionLength, left, top, clientWidth, clientHeight, color, closeBox,
                              icon, iconLength) {
    var text = page.text(caption, captionLength);
    var iconBytes = iconLength > 0 ? HEAPU8.slice(icon, icon + iconLength) : null;
    var frame = page.frame('window', text, closeBox, iconBytes, function() { page.post(3, frame.galejoId); });
    frame.setAttribute('role', 'dialog');
    frame.wanted = {left: left, top: top};
    page.place(frame, left, top);
    frame.style.borderWidth = Math.max(1, page.unit(1)) + 'px';
    var client = page.make('div', 'client', frame);
    page.place(client, 0, 0, clientWidth, clientHeight);
    client.style.background = page.color(color);
    frame.client = client;
    frame.caption = text;
    return page.keep(frame);
  },

  galejo_add_label__deps: ['$page'],
  galejo_add_label: function(window, left, top, width, height, text, length, face, faceLength, fontHeight, style,
                             color, background) {
    var frame = page.elements.get(window);
    if (!frame) return 0;
    var label = page.make('div', 'label', frame.client);
    page.place(label, left, top, width, height);
    page.applyFont(label, page.text(face, faceLength), fontHeight, style, color);
    label.style.background = page.color(background);
    label.textContent = page.text(text, length);
    return page.keep(label);
  },

  galejo_add_bar__deps: ['$page'],
  galejo_add_bar: function(window, left, top, width, height, min, max, position, smooth, name, nameLength) {
    var frame = page.elements.get(window);
    if (!frame) return 0;
    var bar = page.make('div', 'bar', frame.client);
    page.place(bar, left, top, width, height);
    var border = Math.max(1, page.unit(1));
    bar.style.borderWidth = border + 'px';
    bar.style.padding = border + 'px';
    bar.setAttribute('role', 'progressbar');
    bar.setAttribute('aria-valuemin', String(min));
    bar.setAttribute('aria-valuemax', String(max));
    var accessible = page.text(name, nameLength).trim();
    if (accessible) bar.setAttribute('aria-label', accessible);
    var inner = Math.max(0, height - 4 * border);
    bar.min = min;
    bar.max = max;
    bar.position = position;
    bar.smooth = !!smooth;
    bar.block = Math.max(1, Math.floor(inner * 2 / 3));
    bar.gap = 2 * border;
    bar.clientWidthDesigned = Math.max(0, width - 4 * border);
    bar.fill = page.make('div', 'fill', bar);
    bar.fill.style.height = inner + 'px';
    if (bar.smooth) {
      bar.fill.style.background = 'var(--bar)';
    } else {
      bar.fill.style.backgroundSize = (bar.block + bar.gap) + 'px 100%';
      bar.fill.style.backgroundImage = 'linear-gradient(to right, var(--bar) ' + bar.block + 'px, transparent ' +
                                       bar.block + 'px)';
    }
    page.paintBar(bar);
    return page.keep(bar);
  },

  galejo_add_button__deps: ['$page'],
  galejo_add_button: function(window, left, top, width, height, text, length, face, faceLength, fontHeight, style,
                              color, tabStop, pressedByEnter) {
    var frame = page.elements.get(window);
    if (!frame) return 0;
    var button = page.make('button', 'button', frame.client);
    button.type = 'button';
    page.place(button, left, top, width, height);
    page.applyFont(button, page.text(face, faceLength), fontHeight, style, color);
    button.textContent = page.text(text, length);
    button.tabIndex = tabStop ? 0 : -1;
    if (pressedByEnter) button.classList.add('default');
    button.addEventListener('click', function() { page.press(button); });
    return page.keep(button);
  },

  galejo_set_bar__deps: ['$page'],
  galejo_set_bar: function(id, position) {
    var bar = page.elements.get(id);
    if (!bar) return;
    bar.position = position;
    page.paintBar(bar);
  },

  galejo_set_focus__deps: ['$page'],
  galejo_set_focus: function(window, control) {
    var frame = page.elements.get(window);
    var element = page.elements.get(control);
    if (!frame || !element) return;
    frame.focusControl = element;
    if (frame.isConnected && !frame.classList.contains('blocked')) element.focus();
  },

  galejo_show__deps: ['$page'],
  galejo_show: function(window) {
    var frame = page.elements.get(window);
    if (!frame || frame.isConnected) return;
    page.screen().appendChild(frame);
    placement.fit(frame, frame.wanted.left, frame.wanted.top);
    page.windows.push(frame);
    // The page keeps the application's title, the program file's name, as
    // a taskbar shows it for a program of this kind, rather than taking the
    // window's caption: a screen reader that stands on the page leaves out
    // a window's name that is the same as the page's, and the window would
    // come without its name.
    // The window's control takes the focus as it shows, so that a screen
    // reader announces the window by its name; the sign that the page is
    // loading gives way to it once the browser has reported that.
    page.modality();
    page.afterFrames(function() {
      var loading = document.getElementById('galejo-loading');
      if (loading) loading.remove();
    });
  },

  galejo_remove__deps: ['$page'],
  galejo_remove: function(id) {
    var element = page.elements.get(id);
    if (!element) return;
    page.elements.delete(id);
    var wasBox = page.boxes.indexOf(element);
    element.remove();
    element.removed = true;
    if (wasBox >= 0) {
      page.boxes.splice(wasBox, 1);
      page.closedLately++;
      page.afterFrames(function() { page.closedLately--; });
    }
    var wasWindow = page.windows.indexOf(element);
    if (wasWindow >= 0) page.windows.splice(wasWindow, 1);
    if (wasBox >= 0 || wasWindow >= 0) page.modality();
  },

  galejo_start_timer__deps: ['$page'],
  galejo_start_timer: function(interval) {
    var id = page.nextId++;
    // One tick waits at most, as a desktop's timer message does.
    var timer = {pending: false, handle: 0};
    timer.handle = setInterval(function() {
      if (timer.pending) return;
      timer.pending = true;
      page.post(1, id);
    }, interval);
    page.timers.set(id, timer);
    return id;
  },

  galejo_stop_timer__deps: ['$page'],
  galejo_stop_timer: function(id) {
    var timer = page.timers.get(id);
    if (!timer) return;
    clearInterval(timer.handle);
    page.timers.delete(id);
  },

  galejo_open_box__deps: ['$page'],
  galejo_open_box: function(owner, text, length, caption, captionLength, errorIcon) {
    var box;
    box = page.frame('box', page.text(caption, captionLength), true, null, function() { page.dismiss(box); }, true);
    box.setAttribute('role', 'alertdialog');
    box.style.borderWidth = Math.max(1, page.unit(1)) + 'px';
    var body = page.make('div', 'message', box);
    body.style.padding = page.unit(30) + 'px ' + page.unit(15) + 'px';
    body.style.gap = page.unit(12) + 'px';
    if (errorIcon) {
      var icon = page.make('div', 'error-icon', body);
      icon.setAttribute('aria-hidden', 'true');
      icon.style.width = icon.style.height = page.unit(32) + 'px';
    }
    var message = page.make('div', 'text', body);
    message.id = 'galejo-text-' + page.nextId;
    message.textContent = page.text(text, length);
    message.style.font = page.unit(15) + 'px var(--message-face)';
    // The box is no wider than its design's 500 pixels, and never wider
    // than the page it opens on.
    var widest = Math.min(page.unit(500), Math.floor(placement.visible().width));
    var frameWidth = 2 * Math.max(1, page.unit(1));
    message.style.maxWidth =
        Math.max(0, widest - frameWidth - 2 * page.unit(15) - (errorIcon ? page.unit(44) : 0)) + 'px';
    box.setAttribute('aria-describedby', message.id);
    var band = page.make('div', 'band', box);
    band.style.padding = page.unit(12) + 'px ' + page.unit(12) + 'px';
    var ok = page.make('button', 'ok', band);
    ok.type = 'button';
    ok.textContent = 'OK';
    ok.style.font = page.unit(15) + 'px var(--message-face)';
    ok.style.minWidth = page.unit(80) + 'px';
    ok.style.height = page.unit(28) + 'px';
    ok.addEventListener('click', function() { page.dismiss(box); });

    var id = page.keep(box);
    // After the windows in the page's tree, where a screen reader that
    // lost its place finds them first (modality).
    function show() {
      if (box.removed || page.ended) return;
      page.screen().appendChild(box);
      box.owner = page.elements.get(owner);
      placement.fitBox(box);
      box.style.zIndex = String(10 + page.boxes.length);
      page.boxes.push(box);
      page.modality();
    }
    if (page.closedLately) page.afterFrames(show);
    else show();
    return id;
  },

  galejo_take_event__deps: ['$page'],
  galejo_take_event: function(kind, subject) {
    var event = page.queue.shift();
    if (!event) return 0;
    if (event[0] === 1) {
      var timer = page.timers.get(event[1]);
      if (timer) timer.pending = false;
    }
    HEAP32[kind >> 2] = event[0];
    HEAP32[subject >> 2] = event[1];
    return 1;
  },

  // Marked as waiting, as the newer emscripten asks to know; the older one
  // goes by the link's list of waiting imports alone.
  galejo_wait_event__async: true,
  galejo_wait_event__deps: ['$page', '$Asyncify'],
  galejo_wait_event: function() {
    return Asyncify.handleSleep(function(wake) {
      if (page.queue.length) wake();
      else page.waiter = wake;
    });
  },

  galejo_end__deps: ['$page'],
  galejo_end: function(status) { page.end(status); },

  galejo_wait_forever__async: true,
  galejo_wait_forever__deps: ['$Asyncify'],
  galejo_wait_forever: function() {
    return Asyncify.handleSleep(function() {});
  },
});
