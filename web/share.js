// Links to the page: the address bar, and Share's link that carries the
// source, the input and the step limit and runs them when opened.
'use strict';

const KovaShare = (() => {
  const $ = (id) => document.getElementById(id);

  // Shows a link in the address bar without loading it; some browsers refuse
  // that for file:// pages, which changes nothing else.
  function setAddress(url) {
    try {
      history.replaceState(null, '', url);
    } catch (error) {
      // the address bar keeps the old link
    }
  }

  function share() {
    const url = new URL(location.href);
    url.search = '';
    url.hash = '';
    const params = new URLSearchParams({ code: KovaEditor.getValue() });
    if ($('input').value !== '') params.set('input', $('input').value);
    if ($('steps').value !== '10000000') params.set('steps', $('steps').value);
    params.set('run', '1');
    const link = url.href + '?' + params.toString();
    $('link').value = link;
    $('link').hidden = false;
    $('link').select();
    setAddress(link);
    if (navigator.clipboard) navigator.clipboard.writeText(link).catch(() => {});
  }

  return { share, setAddress };
})();
