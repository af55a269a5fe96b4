// The code file's and the listing's panes.
'use strict';

const KovaListing = (() => {
  const $ = (id) => document.getElementById(id);
  const decode = (bytes) => new TextDecoder().decode(bytes);
  return {
    // The code file's bytes as they are.
    showCode(bytes) {
      $('code').textContent = decode(bytes);
    },
    // The listing's text; null: none.
    showListing(text) {
      $('listing').textContent = text ?? '';
    },
  };
})();
