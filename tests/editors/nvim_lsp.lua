-- Neovim's own LSP client against kova-lsp: diagnostics of a program with an
-- error, cleared when the text is fixed, then a definition, the document
-- symbols, the hover, the references, a rename and a rename refused. Each
-- finding is one line of the result file; nvim_lsp.sh compares them with
-- what the program says. Runs in `nvim --headless`.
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

  -- References of Count from its use on line 3 (from 0), as the quickfix
  -- list the user sees (lines and columns from 1).
  local win = vim.api.nvim_get_current_win()
  vim.api.nvim_win_set_cursor(win, { 4, 12 })
  vim.fn.setqflist({}, 'r')
  vim.lsp.buf.references()
  wait('the references', function() return #vim.fn.getqflist() > 0 end)
  for _, item in ipairs(vim.fn.getqflist()) do say(string.format('reference %d:%d', item.lnum, item.col)) end
  vim.cmd('cclose')
  vim.api.nvim_set_current_win(win)

  -- Rename Count from its declaration, then read the buffer.
  vim.api.nvim_win_set_cursor(win, { 1, 8 })
  vim.lsp.buf.rename('Tally')
  wait('the rename', function() return vim.api.nvim_buf_get_lines(buf, 0, 1, false)[1] == 'integer Tally;' end)
  for _, line in ipairs(vim.api.nvim_buf_get_lines(buf, 0, -1, false)) do say('| ' .. line) end

  -- Bump's N renamed to Tally would hide the global that Bump uses: the
  -- server refuses, and Neovim says why.
  local said = {}
  vim.notify = function(message) table.insert(said, message) end
  vim.api.nvim_win_set_cursor(win, { 3, 10 })
  vim.lsp.buf.rename('Tally')
  wait('the refusal', function() return #said > 0 end)
  say('refused ' .. said[1])
  vim.lsp.stop_client(client)
end)
if not ok then say('error: ' .. tostring(err)) end
finish()
