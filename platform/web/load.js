// Brings the program onto the page: its look, its module and the script that
// runs the module, whichever way the page was met. Served from a folder, the
// module travels compressed and is inflated here; opened from disk, where a
// browser may refuse to fetch files, it comes as a script; in the page that
// carries everything inside it, it is already there. Whatever fails on the
// way leaves one plain sentence on the page in place of the program, never a
// blank page.
(function() {
  'use strict';

  var loadFailed = 'galejo could not be loaded: a file of this page is missing or unreadable.';
  var noWebAssembly = 'This browser cannot run galejo: it has no WebAssembly.';
  var refusedByHost = 'galejo cannot run here: this site\'s security policy does not allow WebAssembly. ' +
      'Its host must add \'wasm-unsafe-eval\' to the script-src of its Content-Security-Policy.';
  var failed = false;

  function cannotRun(sentence) {
    if (failed) return;
    failed = true;
    var note = document.createElement('p');
    note.className = 'failure';
    note.lang = 'en';
    note.textContent = sentence;
    document.body.replaceChildren(note);
    // A sentence is read as a document is, not as the program's window.
    document.body.removeAttribute('role');
    document.title = 'galejo';
  }

  // A file the page asks for by an element of its own.
  function attach(element) {
    return new Promise(function(resolve, reject) {
      element.addEventListener('load', resolve);
      element.addEventListener('error', reject);
      document.head.appendChild(element);
    });
  }
  function addScript(source) {
    var script = document.createElement('script');
    script.src = source;
    script.async = false;
    return attach(script);
  }

  function decodeText(text) {
    var binary = atob(text);
    var bytes = new Uint8Array(binary.length);
    for (var i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function isModule(bytes) {
    return bytes.length >= 4 && bytes[0] === 0 && bytes[1] === 0x61 && bytes[2] === 0x73 && bytes[3] === 0x6d;
  }
  // A server may have inflated the file on the way already, as some do for
  // a name ending in .gz: then it is used as it came.
  function inflate(bytes) {
    if (isModule(bytes)) return Promise.resolve(bytes);
    var stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Response(stream).arrayBuffer().then(function(buffer) { return new Uint8Array(buffer); });
  }
  // As the page's early request for the module asks for it (no-cors,
  // which a page from disk may make too), so that this takes its answer.
  // The page's own files are of its origin, so the answer is readable.
  function fetchBytes(name) {
    return fetch(name, {mode: 'no-cors', credentials: 'include'}).then(function(response) {
      if (!response.ok) throw new Error(name + ': ' + response.status);
      return response.arrayBuffer();
    }).then(function(buffer) { return new Uint8Array(buffer); });
  }

  function moduleBytes() {
    var canInflate = typeof DecompressionStream === 'function';
    if (typeof galejoModuleText === 'string') return inflate(decodeText(galejoModuleText));
    if (location.protocol === 'file:') {
      return addScript('galejo-module.js').then(function() {
        if (typeof galejoModuleText !== 'string') throw new Error('galejo-module.js holds no module');
        return inflate(decodeText(galejoModuleText));
      });
    }
    if (!canInflate) return fetchBytes('galejo.wasm');
    return fetchBytes('galejo.wasm.gz').then(inflate);
  }

  // What failed on the way was a file (missing, cut short or damaged),
  // unless the host's policy forbids compiling any module: then the
  // smallest module there is, a header alone, does not compile either.
  function whyNotLoaded() {
    try {
      new WebAssembly.Module(new Uint8Array([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0]));
      return loadFailed;
    } catch (refused) {
      return refusedByHost;
    }
  }

  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    cannotRun(noWebAssembly);
    return;
  }

  // In the page that carries everything, the look and the script that runs
  // the module are in it already, the script right after this one.
  var carried = typeof galejoModuleText === 'string';
  // Compiled as soon as it is here, while the script that runs it may
  // still be on its way.
  var module = moduleBytes().then(function(bytes) { return WebAssembly.compile(bytes); });
  var look = carried ? Promise.resolve() : attach(Object.assign(document.createElement('link'), {
    rel: 'stylesheet', href: 'galejo.css'}));
  // The program starts once its look is there too, so that its window is
  // drawn whole from its first frame, and once the page has loaded: a
  // screen reader reads whatever the page holds before the browser says it
  // has loaded as the page's content, so the window, and its timer with
  // it, start once the browser has said so, and its alerts open as alerts.
  // The browser tells a screen reader so in its next frame after the load:
  // the program starts two frames later (a tab in the background, which
  // draws none, a second later).
  var loaded = new Promise(function(resolve) {
    function afterFrames() {
      requestAnimationFrame(function() { requestAnimationFrame(function() { setTimeout(resolve, 0); }); });
      setTimeout(resolve, 1000);
    }
    if (document.readyState === 'complete') afterFrames();
    else window.addEventListener('load', afterFrames, {once: true});
  });
  var ready = Promise.all([module, look, loaded]).then(function(done) { return done[0]; });
  ready.catch(function() { cannotRun(whyNotLoaded()); });

  var asked = false;
  window.Module = {
    print: function() {},
    printErr: function() {},
    onAbort: function() { cannotRun(loadFailed); },
    instantiateWasm: function(imports, receive) {
      asked = true;
      var compiled;
      ready.then(function(made) {
        compiled = made;
        return WebAssembly.instantiate(made, imports);
      }).then(function(instance) {
        if (failed) return;
        receive(instance, compiled);
      }, function() {
        cannotRun(whyNotLoaded());
      });
      return {};
    },
  };
  // The script asks for the module as it runs: one that arrived but never
  // asked was cut short on its way.
  if (!carried) {
    addScript('galejo.js').then(function() {
      if (!asked) cannotRun(loadFailed);
    }, function() {
      cannotRun(loadFailed);
    });
  }
})();
