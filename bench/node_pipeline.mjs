// The Node.js form of the streaming run pipeline: spawn bash with the agent
// command, split its output into lines with readline, build each agent-chunk
// event and hand it to a listener. Prints, one per line, the nanoseconds from
// the child writing a line ("t=<CLOCK_MONOTONIC ns>") to the listener.
import { spawn } from 'node:child_process';
import { EventEmitter } from 'node:events';
import { createInterface } from 'node:readline';

const runs = Number(process.argv[2]);
const command = process.argv[3];
const events = new EventEmitter();
const latencies = [];

events.on('agent-chunk', (payload) => {
  const arrived = process.hrtime.bigint(); // before the listener's own work
  if (payload.chunk === '') return;
  latencies.push(Number(arrived - BigInt(payload.chunk.slice(2, -1))));
});

let open = runs;
for (let i = 0; i < runs; i++) {
  const responseId = `bench-${i}`;
  const child = spawn('bash', ['-c', command], { stdio: ['ignore', 'pipe', 'pipe'] });
  child.stderr.resume();
  const lines = createInterface({ input: child.stdout, crlfDelay: Infinity });
  lines.on('line', (line) => {
    if (line.trim() === '') return;
    events.emit('agent-chunk', { chunk: `${line}\n`, done: false, error: null, responseId });
  });
  child.on('close', () => {
    events.emit('agent-chunk', { chunk: '', done: true, error: null, responseId });
    if (--open === 0) process.stdout.write(latencies.join('\n') + '\n');
  });
}
