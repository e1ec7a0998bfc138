// The library page's script: search, filters and folding. It asks for
// nothing over the network. Without it the page shows every item open.
'use strict';
document.documentElement.classList.add('js');
document.addEventListener('DOMContentLoaded', () => {
  const items = [...document.querySelectorAll('article.item')];
  const entries = new Map();
  for (const li of document.querySelectorAll('#index li')) entries.set(li.dataset.for, li);
  const text = items.map((a) => a.dataset.s.toLowerCase());
  const box = document.getElementById('search');
  const boxes = [...document.querySelectorAll('#tools input[type=checkbox]')];
  const shown = document.getElementById('shown');
  // The open items, as the fragment keeps them: "#item-3" or "#item-3,item-9".
  const open = new Set();
  const readFragment = () => {
    open.clear();
    for (const id of decodeURIComponent(location.hash.slice(1)).split(',')) {
      if (document.getElementById(id)?.classList.contains('item')) open.add(id);
    }
    for (const a of items) a.classList.toggle('open', open.has(a.id));
  };
  const writeFragment = () => {
    history.replaceState(null, '', open.size ? '#' + [...open].join(',') : location.pathname);
  };
  const filter = () => {
    const words = box.value.toLowerCase().split(/\s+/).filter((w) => w);
    const flags = boxes.filter((b) => b.checked).map((b) => b.value);
    let n = 0;
    items.forEach((a, i) => {
      const f = a.dataset.f;
      const hit = words.every((w) => text[i].includes(w)) && flags.every((c) => f.includes(c));
      a.hidden = !hit;
      const li = entries.get(a.id);
      if (li) li.hidden = !hit;
      if (hit) ++n;
    });
    shown.textContent = n === items.length ? '' : n + ' of ' + items.length + ' shown';
  };
  for (const a of items) {
    a.querySelector('h2 a').addEventListener('click', (e) => {
      e.preventDefault();
      if (open.has(a.id))
        open.delete(a.id);
      else
        open.add(a.id);
      a.classList.toggle('open', open.has(a.id));
      writeFragment();
    });
  }
  document.getElementById('all').addEventListener('click', () => {
    const fold = open.size === items.length;
    open.clear();
    if (!fold)
      for (const a of items) open.add(a.id);
    for (const a of items) a.classList.toggle('open', !fold);
    writeFragment();
  });
  window.addEventListener('hashchange', () => {
    readFragment();
    document.getElementById([...open][0])?.scrollIntoView();
  });
  box.addEventListener('input', filter);
  for (const b of boxes) b.addEventListener('change', filter);
  document.getElementById('tools').hidden = false;
  // A long index waits behind its heading; a short one stays open.
  const index = document.getElementById('index');
  if (index && items.length > 24) index.open = false;
  readFragment();
  if (box.value || boxes.some((b) => b.checked)) filter();
});
