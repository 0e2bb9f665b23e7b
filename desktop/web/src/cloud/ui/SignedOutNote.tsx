import { account } from "../accountStore";

/** A panel's note for a signed-out user, with "Cloud sign in" opening the account panel. */
export function SignedOutNote({ before, after }: { before: string; after: string }) {
  return (
    <p className="vx-muted vx-cloud-note" data-testid="cloud-signed-out">
      {before}{" "}
      <button type="button" className="vx-cloud-link" onClick={() => void account.openPanel()}>
        Cloud sign in
      </button>{" "}
      {after}
    </p>
  );
}
