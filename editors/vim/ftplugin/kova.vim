" KOVA: two backslashes start a comment that runs to the end of the line.
if exists('b:did_ftplugin')
  finish
endif
let b:did_ftplugin = 1
setlocal commentstring=\\\\\ %s
setlocal comments=:\\\\
" :make compiles the file with kova; its errors fill the quickfix list.
compiler kova
let b:undo_ftplugin = 'setlocal commentstring< comments< makeprg< errorformat<'
      \ . ' | unlet! b:current_compiler'
