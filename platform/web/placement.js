// The page as the program's window manager, as a desktop's is: a window, or
// a box, that its place would push past the visible area (a phone, a
// browser area made short by its toolbars) is moved in just enough to be
// whole, and drawn smaller only where it cannot fit at all; a box opens
// centred on its window. Lengths are the layer's pixels (page.js).

mergeInto(LibraryManager.library, {
  $placement: {
    // The visible area, and an element's outer size, in the layer's pixels.
    visible: function() {
      var root = document.documentElement;
      return {width: root.clientWidth * page.ratio(), height: root.clientHeight * page.ratio()};
    },
    outerSize: function(element) {
      var scale = element.galejoScale || 1;
      var rect = element.getBoundingClientRect();
      return {width: rect.width * page.ratio() / scale, height: rect.height * page.ratio() / scale};
    },
    // Puts a window or box at the place asked for, or as near to it as
    // keeps it whole in the visible area; one that cannot fit even at the
    // corner is drawn smaller, as little as makes it fit.
    fit: function(element, left, top) {
      var area = placement.visible();
      var size = placement.outerSize(element);
      var scale = Math.min(1, area.width / size.width, area.height / size.height);
      element.galejoScale = scale;
      element.style.transformOrigin = '0 0';
      element.style.transform = scale < 1 ? 'scale(' + scale + ')' : '';
      var width = size.width * scale, height = size.height * scale;
      element.placed = {left: Math.round(Math.max(0, Math.min(left, area.width - width))),
                        top: Math.round(Math.max(0, Math.min(top, area.height - height))),
                        width: width, height: height};
      page.place(element, element.placed.left, element.placed.top);
    },
    // A box is centred on its window, as a message box is on its owner.
    fitBox: function(box) {
      var size = placement.outerSize(box);
      var area = placement.visible();
      var left = (area.width - size.width) / 2, top = (area.height - size.height) / 2;
      var over = box.owner;
      if (over && over.isConnected && over.placed) {
        left = over.placed.left + (over.placed.width - size.width) / 2;
        top = over.placed.top + (over.placed.height - size.height) / 2;
      }
      placement.fit(box, left, top);
    },
    // The visible area changed: every window back to its own place, as
    // far as it fits now, and every box over its window again.
    fitAll: function() {
      page.windows.forEach(function(frame) { placement.fit(frame, frame.wanted.left, frame.wanted.top); });
      page.boxes.forEach(placement.fitBox);
    }
  },
});
