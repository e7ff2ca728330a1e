/**
 * Numbers the calls of one kind so that only the answer to the latest is taken; answers to earlier calls that
 * arrive late are dropped.
 */
export class LatestCall {
  private last = 0;

  begin(): number {
    this.last += 1;
    return this.last;
  }

  isLatest(call: number): boolean {
    return call === this.last;
  }
}
