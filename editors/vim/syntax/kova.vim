" Vim syntax file for KOVA.
"
" A reserved word is known by its first three letters (do, if, of, or and to
" by two, when no letter follows), so beg, begin and beginning are one word;
" the letters after them belong to it. Names start with a capital or "_".
" Text between apostrophes is read with its capitals made small: 'BEGIN' is
" the word begin there, and only a name that starts with "_" stays a name.
if exists('b:current_syntax')
  finish
endif
let s:cpo_save = &cpo
set cpo&vim

syn case match

" The words, as the compiler's table has them (src/frontend/reserved_words.h):
" scripts/reserved_words.py writes the lines between the markers.
" Made by scripts/reserved_words.py from src/frontend/reserved_words.h:
" each kind of word, its group and its keys of three letters and of two.
let s:kinds = [
      \ ['Statement', 'beg\|cas\|dow\|els\|end\|exi\|for\|loo\|oth\|qui\|rep\|ret\|the\|unt\|whi', 'do\|if\|of\|to'],
      \ ['Declaration', 'add\|cha\|cod\|def\|ext\|ffu\|fpr\|fun\|int\|pro', ''],
      \ ['Directive', 'con\|str', ''],
      \ ['Boolean', 'fal\|tru', ''],
      \ ['OperatorWord', 'and\|not\|xor\|get\|lsl\|lwr\|asr', 'or\|ge\|le'],
      \ ['Port', 'por', ''],
      \ ]
let s:routine = 'pro\|fun\|fpr\|ffu'
let s:int = 'int'
" (the end of what scripts/reserved_words.py makes)

" Words: one pattern for each kind, and the same, folded, between apostrophes.
" Every lower-case word that is no reserved word is an error where it stands.
" No pattern needs a word boundary: a name takes its digits and letters as it
" starts, and a digit right after a word begins a number, as in the lexer.
function! s:Words(prefix, first, contained) abort
  let l:w = a:first . '\%('
  let l:opt = a:contained ? ' contained' : ''
  execute 'syn match ' . a:prefix . 'Error "' . (a:first == '' ? '\l' : '\a') . '\a*"' . l:opt
  for [l:group, l:three, l:two] in s:kinds
    if l:three != ''
      execute 'syn match ' . a:prefix . l:group . ' "' . l:w . l:three . '\)\a*"' . l:opt
    endif
    if l:two != ''
      execute 'syn match ' . a:prefix . l:group . ' "' . l:w . l:two . '\)\a\@!"' . l:opt
    endif
  endfor
endfunction

syn match kovaName "[A-Z_][A-Za-z0-9_]*"
call s:Words('kova', '', 0)
call s:Words('kovaFolded', '\c', 1)
syn match kovaFoldedName "_[A-Za-z0-9_]*" contained

" The name a definition or forward declaration introduces, after its word
" and an optional "int".
execute 'syn match kovaDeclaration "\%(' . s:routine . '\)\a*"'
      \ 'nextgroup=kovaRoutineInt,kovaRoutineName skipwhite'
execute 'syn match kovaRoutineInt "' . s:int . '\a*" contained nextgroup=kovaRoutineName skipwhite'
syn match kovaRoutineName "[A-Z_][A-Za-z0-9_]*" contained

" Numbers: decimal, $ hexadecimal, % binary; "_" may group digits. Defined
" after the words, so that a digit right after a word starts a number.
syn match kovaNumber "[0-9][0-9_]*"
syn match kovaNumber "\$[0-9A-Fa-f_]*"
syn match kovaNumber "%[01_]*"

syn match kovaOperator ":=\|->>\|<<\|>>\|>=\|<=\|[-+*/=#<>!|&~@]"

" Strings run to the next double quote, over lines too; ^ takes the next
" character as it stands (^" does not end the string).
syn region kovaString start=+"+ end=+"+ contains=kovaEscape
syn match kovaEscape "\^\_." contained

" One backslash: a comment to the next backslash or the line end; two: to the
" line end. Defined after the region, so that two backslashes win.
syn region kovaComment start=+\\+ end=+\\+ end=+$+ oneline
syn match kovaLineComment "\\\\.*$"

" ^ and the character after it, whatever it is: its code. Last, so that it
" wins over a comment, a string or an apostrophe that follows it.
syn match kovaCharacter "\^.\|\^$"

syn region kovaFolded matchgroup=kovaFoldDelimiter start=+'+ end=+'+ contains=kovaFoldedError,kovaFoldedStatement,kovaFoldedDeclaration,kovaFoldedDirective,kovaFoldedBoolean,kovaFoldedOperatorWord,kovaFoldedPort,kovaFoldedName,kovaNumber,kovaOperator,kovaString,kovaComment,kovaLineComment,kovaCharacter

" Apostrophes and strings carry their state over lines, to the end of the
" file if need be: only reading from the start tells where one is.
syn sync fromstart

hi def link kovaName Identifier
hi def link kovaRoutineName Function
hi def link kovaRoutineInt kovaDeclaration
hi def link kovaError Error
hi def link kovaStatement Statement
hi def link kovaDeclaration Type
hi def link kovaDirective PreProc
hi def link kovaBoolean Boolean
hi def link kovaOperatorWord Operator
hi def link kovaPort Keyword
hi def link kovaFoldedError kovaError
hi def link kovaFoldedStatement kovaStatement
hi def link kovaFoldedDeclaration kovaDeclaration
hi def link kovaFoldedDirective kovaDirective
hi def link kovaFoldedBoolean kovaBoolean
hi def link kovaFoldedOperatorWord kovaOperatorWord
hi def link kovaFoldedPort kovaPort
hi def link kovaFoldedName kovaName
hi def link kovaNumber Number
hi def link kovaOperator Operator
hi def link kovaString String
hi def link kovaEscape SpecialChar
hi def link kovaComment Comment
hi def link kovaLineComment Comment
hi def link kovaCharacter Character
hi def link kovaFoldDelimiter Delimiter

delfunction s:Words
let b:current_syntax = 'kova'
let &cpo = s:cpo_save
unlet s:cpo_save
