// The addresses of the project's terms and privacy documents. They are build
// settings of the web bundle (the CMake settings LORVO_TERMS_URL and
// LORVO_PRIVACY_URL, handed to the bundle as VITE_LORVO_TERMS_URL and
// VITE_LORVO_PRIVACY_URL). An empty address hides its entry on the settings
// page.

export interface DocumentAddresses {
  terms: string;
  privacy: string;
}

function setting(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export const DOCUMENT_ADDRESSES: DocumentAddresses = {
  terms: setting(import.meta.env.VITE_LORVO_TERMS_URL),
  privacy: setting(import.meta.env.VITE_LORVO_PRIVACY_URL),
};
