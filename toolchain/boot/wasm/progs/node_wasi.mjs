// Runs a WASI command module under Node's WASI with the given folder as ".", standard input from
// this process; exits with the program's exit code. Used to check the interpreter against Node.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';
import process from 'node:process';

process.removeAllListeners('warning');
const [module, folder] = process.argv.slice(2);
const wasi = new WASI({ version: 'preview1', args: [], env: {}, preopens: { '.': folder },
                        returnOnExit: true });
const mod = await WebAssembly.compile(await readFile(module));
const inst = await WebAssembly.instantiate(mod, wasi.getImportObject());
process.exitCode = wasi.start(inst);
