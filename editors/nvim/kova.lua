-- KOVA in Neovim: the file type, the syntax file of editors/vim and the
-- kova-lsp language server. Put editors/vim on 'runtimepath' for the syntax,
-- then load this file from init.lua:
--
--   vim.opt.runtimepath:append('/path/to/kova/editors/vim')
--   dofile('/path/to/kova/editors/nvim/kova.lua').setup()
--
-- setup{ cmd = { '/path/to/kova-lsp' } } names the server if it is not on
-- PATH. Neovim 0.8 and later start it with vim.lsp.start; 0.7 with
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
      local config = { name = 'kova-lsp', cmd = cmd, root_dir = vim.fn.getcwd() }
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
