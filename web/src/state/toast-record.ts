// One card of the toast overlay as the store keeps it (the toast feature
// builds and sends it).
export interface ToastRecord {
  id: string;
  title: string;
  message: string;
  toastType: "info" | "error";
  duration?: number;
  action?: string;
}
