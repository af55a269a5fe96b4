" KOVA: :make compiles the current file with kova and lists its errors.
" kova prints its report (banner, the source it read, the error) on standard
" output for people and one line per finding on standard error for editors;
" only the latter become entries:
"   PROG.KOV:4:3: error: ; EXPECTED (error 41)
"   PROG.KOV:2:7: note: the string began here
"   PROG.KOV:4:3: hint: ...
"   kova: cannot open PROG.KOV or PROG.kov: No such file or directory
if exists('current_compiler')
  finish
endif
let current_compiler = 'kova'

if exists(':CompilerSet') != 2
  command -nargs=* CompilerSet setlocal <args>
endif

let s:cpo_save = &cpo
set cpo&vim

" The file as named (NAME.KOV or name.kov): with its extension kova takes it
" as it stands and writes NAME.KIC beside it. `:make /L` passes the switch.
CompilerSet makeprg=kova\ $*\ %:S

" Errors with their number first, then without one (run-time errors of the
" compiler). A note (where an unfinished string, comment or block began) and
" a hint follow their error as entries of their own, type n and i, so that
" :cnext reaches the place. The waiting note of a locked code file and
" everything else (the console report) is dropped.
CompilerSet errorformat=
      \%f:%l:%c:\ %trror:\ %m\ (error\ %n),
      \%f:%l:%c:\ %trror:\ %m,
      \%f:%l:%c:\ %tote:\ %m,
      \%I%f:%l:%c:\ hint:\ %m,
      \%-Gkova:\ %.%#;\ waiting\ for\ it,
      \%Ekova:\ %m\ at\ %f:%l:%c,
      \%Ekova:\ %m,
      \%-G%.%#

let &cpo = s:cpo_save
unlet s:cpo_save
