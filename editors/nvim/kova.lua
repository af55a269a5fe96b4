-- KOVA in Neovim: the file type, the syntax and compiler files of the Vim
-- folder beside this one, and the kova-lsp language server. Put that folder
-- on 'runtimepath', then load this file from init.lua (the paths of the
-- Debian package; share/kova/editors under another prefix, editors/ in the
-- sources):
--
--   vim.opt.runtimepath:append('/usr/share/kova/editors/vim')
--   dofile('/usr/share/kova/editors/nvim/kova.lua').setup()
--
-- setup{ cmd = { '/path/to/kova-lsp' } } names the server if it is not on
-- PATH; setup{ constant_values = true } asks it for the values of constants
-- and directives among its inlay hints. Neovim 0.8 and later start it with vim.lsp.start; 0.7 with
-- vim.lsp.start_client.
local M = {}

function M.setup(options)
  options = options or {}
  local cmd = options.cmd or { 'kova-lsp' }
  local group = vim.api.nvim_create_augroup('kova', { clear = true })
  vim.api.nvim_create_autocmd({ 'BufRead', 'BufNewFile' }, {
    group = group,
    pattern = { '*.kov', '*.KOV' },
    callback = function() vim.bo.filetype = 'kova' end,
  })
  local client
  vim.api.nvim_create_autocmd('FileType', {
    group = group,
    pattern = 'kova',
    callback = function(event)
      local config = {
        name = 'kova-lsp',
        cmd = cmd,
        root_dir = vim.fn.getcwd(),
        init_options = { kova = { inlayHints = { constantValues = options.constant_values == true } } },
      }
      if vim.lsp.start then
        vim.lsp.start(config, { bufnr = event.buf })
      else
        client = client or vim.lsp.start_client(config)
        vim.lsp.buf_attach_client(event.buf, client)
      end
    end,
  })
end

return M
