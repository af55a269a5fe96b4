" KOVA sources: NAME.KOV (or .kov).
autocmd BufRead,BufNewFile *.kov,*.KOV setfiletype kova
