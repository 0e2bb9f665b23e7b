// The cloud service's public address, a deployment value like the desktop
// build's own (VANTORIX_CLOUD_EXAMPLE_ADDRESS there): set
// VITE_VANTORIX_CLOUD_ADDRESS when building the front end for a deployment.
const configured = (import.meta.env.VITE_VANTORIX_CLOUD_ADDRESS as string | undefined)?.trim();

/** The service's host name, shown on framed chart images. */
export const CLOUD_ADDRESS = configured || "vantorix.example";

/** Offered by the sign-in form when no address was entered before. */
export const PUBLIC_API_URL = `https://${CLOUD_ADDRESS}`;
