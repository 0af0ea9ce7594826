// A small sequential step runner: each step may name steps it needs; when one of those failed or was
// skipped, the step is skipped, so one missing backend route does not hide what still works.
export class Steps {
  constructor() {
    this.results = [];
  }

  async run(name, needs, body) {
    const blocked = needs.filter((n) => this.results.find((r) => r.name === n)?.status !== 'passed');
    if (blocked.length > 0) {
      this.results.push({ name, status: 'skipped', detail: `需要：${blocked.join('、')}` });
      console.log(`- ${name}: 跳过（需要 ${blocked.join('、')}）`);
      return;
    }
    const started = Date.now();
    try {
      const detail = await body();
      this.results.push({ name, status: 'passed', ms: Date.now() - started, ...(detail ? { detail } : {}) });
      console.log(`✓ ${name}${detail ? `：${detail}` : ''}`);
    } catch (error) {
      const message = String(error?.message ?? error).split('\n').slice(0, 6).join('\n');
      this.results.push({ name, status: 'failed', ms: Date.now() - started, detail: message });
      console.log(`✗ ${name}：${message}`);
    }
  }

  get failed() {
    return this.results.filter((r) => r.status !== 'passed');
  }
}
