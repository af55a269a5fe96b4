-- Neovim's own LSP client against kova-lsp: diagnostics of a program with an
-- error, cleared when the text is fixed, then a definition and the document
-- symbols. Each finding is one line of the result file; nvim_lsp.sh compares
-- them with what the program says. Runs in `nvim --headless`.
local server = os.getenv('KOVA_LSP')
local result = os.getenv('KOVA_RESULT')
local lines = {}
local function say(text) table.insert(lines, text) end
local function finish()
  vim.fn.writefile(lines, result)
  vim.cmd('qall!')
end

local ok, err = pcall(function()
  -- The setup that editors/nvim/kova.lua gives users, as docs/editors.md says.
  vim.opt.runtimepath:append(os.getenv('KOVA_EDITORS') .. '/vim')
  vim.cmd('syntax on')
  dofile(os.getenv('KOVA_EDITORS') .. '/nvim/kova.lua').setup({ cmd = { server } })
  vim.cmd('edit PROG.KOV')
  local buf = vim.api.nvim_get_current_buf()
  say('filetype ' .. vim.bo.filetype .. ', syntax ' .. tostring(vim.b.current_syntax))
  local client
  if not vim.wait(10000, function()
    for _, c in pairs(vim.lsp.buf_get_clients(buf)) do client = c.id end
    return client ~= nil
  end, 20) then error('no client attached') end

  local function wait(what, done)
    if not vim.wait(10000, done, 20) then error('timed out waiting for ' .. what) end
  end
  wait('diagnostics', function() return #vim.diagnostic.get(buf) > 0 end)
  for _, d in ipairs(vim.diagnostic.get(buf)) do
    local code = d.code or (d.user_data and d.user_data.lsp and d.user_data.lsp.code)
    say(string.format('diagnostic %d:%d-%d:%d code %s %s', d.lnum, d.col, d.end_lnum, d.end_col,
                      tostring(code), d.message))
  end

  -- Fix the error: the undeclared name becomes the declared one.
  vim.api.nvim_buf_set_text(buf, 7, 2, 7, 7, { 'Count' })
  wait('the diagnostics to clear', function() return #vim.diagnostic.get(buf) == 0 end)
  say('cleared')

  local uri = vim.uri_from_bufnr(buf)
  local function request(method, params)
    local answers = vim.lsp.buf_request_sync(buf, method, params, 10000)
    assert(answers and answers[client], 'no answer to ' .. method)
    assert(not answers[client].err, method .. ': ' .. vim.inspect(answers[client].err))
    return answers[client].result
  end
  -- The call Bump(2) on line 6 (from 0) leads to the definition's name.
  local where = request('textDocument/definition',
                        { textDocument = { uri = uri }, position = { line = 6, character = 3 } })
  if where[1] then where = where[1] end
  local r = where.range
  say(string.format('definition %d:%d-%d:%d', r.start.line, r.start.character, r['end'].line, r['end'].character))

  local function list(symbols, depth)
    for _, s in ipairs(symbols) do
      say(string.format('%ssymbol %s kind %d line %d', string.rep('  ', depth), s.name, s.kind,
                        s.selectionRange.start.line))
      if s.children then list(s.children, depth + 1) end
    end
  end
  list(request('textDocument/documentSymbol', { textDocument = { uri = uri } }), 0)

  local hover = request('textDocument/hover', { textDocument = { uri = uri }, position = { line = 5, character = 2 } })
  say('hover ' .. hover.contents.value:gsub('\n.*', ''))
  vim.lsp.stop_client(client)
end)
if not ok then say('error: ' .. tostring(err)) end
finish()
