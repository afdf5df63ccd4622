// The window's icon drawn on a canvas from the program's own icon file: no
// image address for a page's policy to refuse. The image of the size drawn,
// or the nearest larger one, goes to the browser's decoder as an icon file
// of its own.

mergeInto(LibraryManager.library, {
  $drawIcon: function(canvas, bytes) {
    if (typeof createImageBitmap !== 'function' || bytes.length < 6) return;
    var view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    var count = view.getUint16(4, true), best = null;
    for (var i = 0; i < count && 6 + 16 * i + 16 <= bytes.length; i++) {
      var at = 6 + 16 * i;
      var entry = {side: bytes[at] || 256, depth: view.getUint16(at + 6, true),
                   size: view.getUint32(at + 8, true), offset: view.getUint32(at + 12, true), at: at};
      if (entry.offset + entry.size > bytes.length) continue;
      var better = !best || (best.side < canvas.width ? entry.side > best.side
                                                      : entry.side >= canvas.width && entry.side < best.side) ||
                   (entry.side === best.side && entry.depth > best.depth);
      if (better) best = entry;
    }
    if (!best) return;
    var single = new Uint8Array(22 + best.size);
    single.set(bytes.subarray(0, 6));
    single[4] = 1;
    single[5] = 0;
    single.set(bytes.subarray(best.at, best.at + 12), 6);
    new DataView(single.buffer).setUint32(18, 22, true);
    single.set(bytes.subarray(best.offset, best.offset + best.size), 22);
    createImageBitmap(new Blob([single], {type: 'image/x-icon'})).then(function(image) {
      var context = canvas.getContext('2d');
      context.imageSmoothingQuality = 'high';
      context.drawImage(image, 0, 0, canvas.width, canvas.height);
    }, function() {
      // An icon the browser cannot read leaves the title bar without one.
    });
  },
});
