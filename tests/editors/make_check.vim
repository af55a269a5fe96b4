" :make through editors/vim (the ftplugin sets `compiler kova`) on g:source,
" or, with g:canned, the same error format read from that file by :cgetfile.
" Run by vim_make.sh with g:editors and g:result; each quickfix entry becomes
" one line "FILE:LINE:COL:TYPE:NUMBER:TEXT" of the result, after a first
" line naming the compiler the buffer got.
set nocompatible
let &runtimepath = g:editors . '/vim,' . &runtimepath
filetype plugin on
execute 'edit ' . fnameescape(g:source)
let s:lines = ['compiler ' . get(b:, 'current_compiler', '(none)')]
if exists('g:canned')
  execute 'cgetfile ' . fnameescape(g:canned)
else
  silent make!
endif
for s:e in getqflist()
  let s:file = s:e.bufnr > 0 ? fnamemodify(bufname(s:e.bufnr), ':t') : ''
  call add(s:lines, join([s:file, s:e.lnum, s:e.col, s:e.type, s:e.nr, s:e.text], ':'))
endfor
call writefile(s:lines, g:result)
qall!
