// Starts kova-lsp for KOVA documents. The server speaks on standard input and
// output; its path comes from the setting kova.server.path. Registers kic's
// debug adapter for launch configurations of type "kova".
const vscode = require('vscode');
const { LanguageClient, TransportKind } = require('vscode-languageclient/node');

let client;

function activate(context) {
  const command = vscode.workspace.getConfiguration('kova').get('server.path', 'kova-lsp');
  const server = { command, args: ['--stdio'], transport: TransportKind.stdio };
  // The server reads its settings from the initialization options and from
  // each change of the section "kova".
  const settings = () => ({ kova: { inlayHints: { constantValues:
    vscode.workspace.getConfiguration('kova').get('inlayHints.constantValues', false) } } });
  client = new LanguageClient('kova', 'KOVA language server', server, {
    documentSelector: [{ language: 'kova' }],
    initializationOptions: settings(),
    synchronize: { configurationSection: 'kova' },
  });
  context.subscriptions.push(client);
  // The debugger: `kic dap` on standard input and output, kic from the
  // setting kova.kic.path.
  context.subscriptions.push(vscode.debug.registerDebugAdapterDescriptorFactory('kova', {
    createDebugAdapterDescriptor() {
      const kic = vscode.workspace.getConfiguration('kova').get('kic.path', 'kic');
      return new vscode.DebugAdapterExecutable(kic, ['dap']);
    },
  }));
  return client.start();
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
