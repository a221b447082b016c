// What the batch and the streaming Azure recognitions share: the speech
// service's client library, loaded only once an Azure key is used (it is a
// large chunk no other part of the interface needs), the recogniser's
// configuration and its phrase list, and the wording of a cancellation.
import type * as SpeechSdk from "microsoft-cognitiveservices-speech-sdk";
import { websocketBase } from "../streaming/socket";

export type Sdk = typeof SpeechSdk;
export type Recognizer = SpeechSdk.SpeechRecognizer;

export const AZURE_DEFAULT_REGION = "eastus";

let loading: Promise<Sdk> | null = null;

export function loadSpeechSdk(): Promise<Sdk> {
  loading ??= import("microsoft-cognitiveservices-speech-sdk").catch((error: unknown) => {
    // A failed load (a stale bundle, say) is tried again by the next use.
    loading = null;
    throw error;
  });
  return loading;
}

export interface AzureTarget {
  apiKey: string;
  region: string;
  // The service's host when the key names one (http, https, ws or wss).
  baseUrl?: string | null;
  locale: string;
}

export function azureSpeechConfig(sdk: Sdk, target: AzureTarget): SpeechSdk.SpeechConfig {
  const key = target.apiKey.trim();
  const host = target.baseUrl?.trim();
  // The host form keeps the standard resource path: an endpoint without a
  // path would make the library ask the public host for a redirect first.
  const config = host
    ? sdk.SpeechConfig.fromHost(new URL(websocketBase(host, host)), key)
    : sdk.SpeechConfig.fromSubscription(key, target.region.trim() || AZURE_DEFAULT_REGION);
  config.speechRecognitionLanguage = target.locale;
  // The library's default timer runs in a worker made from a data: address,
  // which the page's content policy refuses; the page's own timers serve.
  config.setProperty(sdk.PropertyId.WebWorkerLoadType, "off");
  return config;
}

// The prompt cut at runs of whitespace and commas.
export function azurePhrases(prompt: string | null | undefined): string[] {
  return (prompt ?? "").split(/[\s,]+/).filter((piece) => piece !== "");
}

export function addPhraseList(sdk: Sdk, recognizer: Recognizer, prompt: string | null | undefined): void {
  const phrases = azurePhrases(prompt);
  if (phrases.length === 0) return;
  sdk.PhraseListGrammar.fromRecognizer(recognizer).addPhrases(phrases);
}

// A cancellation as the user reads it, with the library's code for errors.
export function cancellationDetails(sdk: Sdk, details: { reason: number; errorDetails?: string; errorCode?: number }): string {
  if (details.reason !== sdk.CancellationReason.Error) return sdk.CancellationReason[details.reason] ?? "Cancelled";
  const code = details.errorCode === undefined ? "" : ` (${sdk.CancellationErrorCode[details.errorCode] ?? details.errorCode})`;
  return `${details.errorDetails || "Unknown error"}${code}`;
}

export function closeQuietly(recognizer: Recognizer): void {
  try {
    recognizer.close();
  } catch {
    // closing twice throws; the recogniser is gone either way
  }
}
