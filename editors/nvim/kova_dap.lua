-- KOVA programs under nvim-dap: `kic dap` as the adapter. Load it after
-- nvim-dap, from init.lua:
--
--   dofile('/path/to/kova/editors/nvim/kova_dap.lua').setup()
--
-- setup{ kic = '/path/to/kic' } names kic if it is not on PATH. The launch
-- asks for the code file (NAME.KIC beside the source by default) and the
-- file the program reads, if any.
local M = {}

function M.setup(options)
  options = options or {}
  local dap = require('dap')
  dap.adapters.kova = {
    type = 'executable',
    command = options.kic or 'kic',
    args = { 'dap' },
  }
  dap.configurations.kova = {
    {
      type = 'kova',
      request = 'launch',
      name = 'Debug the KOVA program',
      program = function()
        local code = vim.fn.expand('%:p:r') .. '.KIC'
        return vim.fn.input('Code file: ', code, 'file')
      end,
      input = function()
        local file = vim.fn.input('Input file (none: empty): ', '', 'file')
        if file == '' then return nil end
        return file
      end,
      stopOnEntry = false,
    },
  }
end

return M
