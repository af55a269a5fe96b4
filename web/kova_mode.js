// KOVA's colours in the editor (CodeMirror's mode "kova"), token for token
// as the Vim syntax file and the TextMate grammar colour them, with the
// reserved words of the table that web/build.sh writes from the compiler's
// own list (KOVA_WORDS). Each class is one of the grammars' groups: Vim's
// kovaStatement is cm-kova-statement here, and what stands between
// apostrophes is cm-kova-folded too, as Vim's region kovaFolded holds it.
'use strict';

(() => {
  // A word is known by its first three letters, or by both of two when no
  // letter follows them: "beginning" is beg, "do" is do, "dot" no word.
  const kinds = new Map(KOVA_WORDS.map((w) => [w.spelling.slice(0, 3), w.kind]));
  const keyOf = (token) => KOVA_WORDS.find((w) => w.token === token).spelling.slice(0, 3);
  const wordClass = {
    statement: 'kova-statement',
    declaration: 'kova-declaration',
    directive: 'kova-directive',
    boolean: 'kova-boolean',
    operator: 'kova-operator-word',
    port: 'kova-port',
  };
  const classOf = (word) => (word.length >= 2 && wordClass[kinds.get(word.slice(0, 3))]) ||
    'kova-error';
  // The words that define or declare a routine: the name after them, on the
  // same line and maybe after "int", is the routine's.
  const routineKeys = new Set(['PRO', 'FUN', 'FPR', 'FFU'].map(keyOf));
  const intKey = keyOf('INT');

  // A string's inside: "^" takes the next character as it stands (at a
  // line's end, the line end), and the string runs over lines to its quote.
  function stringToken(stream, state) {
    if (stream.eat('^')) {
      stream.next();
      return 'kova-string kova-escape';
    }
    if (stream.eat('"')) state.string = false;
    else stream.match(/^[^"^]+/);
    return 'kova-string';
  }

  // A word or a name; `routine` is how far a routine's heading has come on
  // this line: after its word ("word"), a blank ("space"), "int" and a blank.
  function wordToken(stream, state, routine) {
    if (state.fold) {
      // Capitals are read as small letters there: every letter starts a word.
      const word = stream.match(/^[A-Za-z]+/);
      if (word) return classOf(word[0].toLowerCase());
      return stream.match(/^_[A-Za-z0-9_]*/) ? 'kova-name' : undefined;
    }
    const word = stream.match(/^[a-z][A-Za-z]*/);
    if (word) {
      const key = word[0].slice(0, 3);
      if (routineKeys.has(key)) state.routine = 'word';
      else if (routine === 'space' && key === intKey) state.routine = 'int';
      return classOf(word[0]);
    }
    if (!stream.match(/^[A-Z_][A-Za-z0-9_]*/)) return undefined;
    return routine === 'space' || routine === 'int space' ? 'kova-routine-name' : 'kova-name';
  }

  function plainToken(stream, state, routine) {
    if (stream.eat('^')) {
      // "^" and the character after it, whatever it is: that character's code.
      stream.next();
      return 'kova-character';
    }
    if (stream.match('\\\\')) {
      stream.skipToEnd();
      return 'kova-line-comment';
    }
    if (stream.eat('\\')) {
      // To the next backslash or the line's end.
      stream.match(/^[^\\]*\\?/);
      return 'kova-comment';
    }
    if (stream.eat('"')) {
      state.string = true;
      return 'kova-string';
    }
    if (stream.eat("'")) {
      state.fold = !state.fold;
      return 'kova-fold-delimiter';
    }
    const word = wordToken(stream, state, routine);
    if (word !== undefined) return word;
    if (stream.match(/^(?:[0-9][0-9_]*|\$[0-9A-Fa-f_]*|%[01_]*)/)) return 'kova-number';
    if (stream.match(/^(?::=|->>|<<|>>|>=|<=|[-+*/=#<>!|&~@])/)) return 'kova-operator';
    if (stream.match(/^[()[\]]/)) return 'kova-bracket';
    if (stream.match(/^[;,]/)) return 'kova-punctuation';
    stream.next();
    return null;
  }

  CodeMirror.defineMode('kova', () => ({
    startState: () => ({ fold: false, string: false, routine: null }),
    token(stream, state) {
      if (stream.sol()) state.routine = null;
      const routine = state.routine;
      const folded = state.fold;
      let style;
      if (state.string) {
        style = stringToken(stream, state);
        state.routine = null;
      } else if (stream.eatSpace()) {
        if (routine === 'word') state.routine = 'space';
        else if (routine === 'int') state.routine = 'int space';
        style = null;
      } else {
        state.routine = null;
        style = plainToken(stream, state, routine);
      }
      // Both of a fold's apostrophes are in it, as everything between them.
      if (!folded && !state.fold) return style;
      return style ? 'kova-folded ' + style : 'kova-folded';
    },
    blankLine(state) {
      state.routine = null;
    },
    lineComment: '\\\\',
  }));
})();
