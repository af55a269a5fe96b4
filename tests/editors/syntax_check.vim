" Checks the syntax groups of the marked places of a fixture, FIXTURE.kov,
" against FIXTURE.tsv (highlight.kov and highlight.tsv here, or the
" reserved-word cases); run by vim_syntax.sh with g:editors (the editors/
" folder), g:fixture and g:result (where the findings go).
set nocompatible
let &runtimepath = g:editors . '/vim,' . &runtimepath
filetype on
syntax enable
execute 'edit ' . fnameescape(g:fixture . '.kov')
let s:findings = []
if &filetype !=# 'kova'
  call add(s:findings, 'filetype is "' . &filetype . '", not kova')
endif
let s:checked = 0
for s:row in readfile(g:fixture . '.tsv')
  if s:row =~# '^#' || s:row ==# ''
    continue
  endif
  let s:cols = split(s:row, "\t", 1)
  if len(s:cols) < 4
    continue
  endif
  let s:line = str2nr(s:cols[0])
  let s:text = s:cols[1]
  let s:nth = 1
  if s:text =~# '^\d\+:.'
    let s:nth = str2nr(matchstr(s:text, '^\d\+'))
    let s:text = substitute(s:text, '^\d\+:', '', '')
  endif
  let s:col = -1
  for s:n in range(s:nth)
    let s:col = stridx(getline(s:line), s:text, s:col + 1)
  endfor
  if s:col < 0
    call add(s:findings, 'line ' . s:line . ': no "' . s:text . '"')
    continue
  endif
  let s:got = map(synstack(s:line, s:col + 1), 'synIDattr(v:val, "name")')
  let s:want = split(s:cols[3], ' ')
  if s:got !=# s:want
    call add(s:findings, 'line ' . s:line . ' at "' . s:text . '": ' . join(s:got, ' ') . ' instead of ' . join(s:want, ' '))
  endif
  let s:checked += 1
endfor
call add(s:findings, 'checked ' . s:checked)
call writefile(s:findings, g:result)
qall!
