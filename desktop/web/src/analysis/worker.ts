// The setup scan's module worker. It keeps nothing between requests and
// answers each one, in arrival order, with exactly one reply carrying its id.
import { answerScanRequest } from "./protocol";

interface WorkerScope {
  onmessage: ((event: MessageEvent) => void) | null;
  postMessage(message: unknown): void;
}

const scope = self as unknown as WorkerScope;
scope.onmessage = (event) => scope.postMessage(answerScanRequest(event.data));
