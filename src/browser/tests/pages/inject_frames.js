// Loads a same-origin unnamed frame, a named one ("side") and a srcdoc frame
// (an origin of its own), and reads each one's count of injected runs once
// it has loaded; shared by inject.html and the page it moves on to.
function loadFrame(attributes) { return new Promise(function(resolve) {
  var frame = document.createElement('iframe');
  for (var name in attributes)
    frame.setAttribute(name, attributes[name]);
  frame.onload = function() { resolve(frame); };
  document.body.appendChild(frame); }); }
async function framesRun() {
  var frames = await Promise.all([loadFrame({src: 'blank.html'}),
      loadFrame({src: 'blank.html', name: 'side'}), loadFrame({srcdoc: '<p>own</p>'})]);
  return frames.map(function(frame) {
    return frame.contentWindow.zarnInjected || 0; }).join(',');
}
