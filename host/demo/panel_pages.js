// Pages and versions: the default plug-in lists the local page versions and
// the installed plug-ins, takes a page update with a newer plug-in from the
// loopback update service (with its progress), and a screenshot of the window.
Classroom.add('pages', 'Pages and versions', async function(panel) {
  var C = Classroom;
  var id = 'default';
  var pages = panel.add(C.element('div', '', 'Page folders: -'));
  var plugins = panel.add(C.element('div', '', 'Plug-ins: -'));
  var bar = panel.bar('update');
  var thumb = panel.add(C.element('img'));
  thumb.style.cssText = 'max-width: 100%; max-height: 90px; border: 1px solid #c8cfdc;';
  thumb.alt = 'window screenshot';
  function listPlugins(all) {
    return Object.keys(all || {}).sort().map(function(name) {
      return name + ' ' + (all[name] || []).join('/');
    }).join(', ');
  }

  panel.state('loading the default plug-in');
  await C.load(id);
  var native = await C.call(id, 'GetNativeWebVersions', {});
  pages.textContent = 'Page folders: ' + ((native.value && native.value.versions) || []).join(', ');
  var before = await C.call(id, 'GetAllExtensionsVersions', {});
  plugins.textContent = 'Plug-ins: ' + listPlugins(before.value);

  panel.state('checking for updates');
  var check = await C.call(id, 'CheckForUpgrade', {upgrade_type: 'module', module_name: 'lesson_notes'});
  var description = check.value && check.value.data;
  if (!description || !description.upgrade_info)
    throw new Error('the update check gave no description: ' + C.oneLine(check.data));
  panel.line('update offered: ' + description.upgrade_info.map(function(item) {
    return item.module_name + ' ' + item.version;
  }).join(', '), 'event');
  panel.state('updating');
  await C.callMany(id, 'Upgrade', description, function(value) {
    if (value && typeof value.ret === 'number') {
      bar.set(value.ret / 100);
      return false;
    }
    bar.set(1, 'done');
    return true;
  }, 30000);
  var after = await C.call(id, 'GetAllExtensionsVersions', {});
  plugins.textContent = 'Plug-ins: ' + listPlugins(after.value);
  if (!after.value || !after.value.whiteboard || after.value.whiteboard.indexOf('1.0.0.2') < 0)
    throw new Error('the updated plug-in is not listed');

  panel.state('taking a screenshot of the window');
  await C.call(id, 'Screenshot', {live_id: 'demo', filename: 'window.jpg'});
  await new Promise(function(resolve, reject) {
    thumb.onload = resolve;
    thumb.onerror = function() { reject(new Error('the screenshot did not load')); };
    thumb.src = 'snapshot/demo/window.jpg?' + Date.now();
  });
  var refreshed = await C.call(id, 'GetNativeWebVersions', {});
  pages.textContent = 'Page folders: ' +
                      ((refreshed.value && refreshed.value.versions) || []).join(', ');
  return 'pages and plug-ins listed, whiteboard updated to 1.0.0.2, screenshot ' +
         thumb.naturalWidth + 'x' + thumb.naturalHeight;
});
